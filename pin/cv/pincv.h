// Conversion templates: the ".cnv" file of a file, queue, transaction or program definition, loaded into
// task-shared storage on first use, checked, relocated and attached to the definition's run-time entry,
// shared between temporary-storage definitions and freed with the definition. Function shipping's data
// conversion walks a loaded template (com/fs); no part of the region writes template files
// (tool/kovacnv.cpp does, for tests and administrators).
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

// Resource types, as function shipping's request classes number them.
enum : int32_t {
    PINCV_FD = 0,
    PINCV_TDD = 1,
    PINCV_TSD = 2,
    PINCV_TD = 3,
    PINCV_TD_START = 4, // the same definitions as PINCV_TD
    PINCV_PD = 5,
};

enum : uint32_t {
    PINCV_ELOAD = 0x01200001u,    // the template could not be loaded
    PINCV_ERELEASE = 0x01200002u, // the template could not be released
    PINCV_EINSERT = 0x01200003u,  // the template of an inserted TSD entry is damaged
    PINCV_EDAMAGED = 0x05200001u, // a self-check found a damaged template
    PINCV_IMAGE_MAX = 1u << 20,   // the largest image loaded
    PINCV_PATH_MAX = 255,         // the longest template path
    PINCV_FIELD_CHARACTER = 0,    // field types
    PINCV_FIELD_PURE_DBCS = 1,
    PINCV_FIELD_NONE_2 = 2,
    PINCV_FIELD_NONE_3 = 3,
    PINCV_FIELD_HALFWORD = 4,
    PINCV_FIELD_FULLWORD = 5,
    PINCV_SELECT_ALWAYS = 0, // selection kinds; any other than 0, 1 and 3 compares bytes
    PINCV_SELECT_CHARACTERS = 1,
    PINCV_SELECT_BYTES = 2,
    PINCV_SELECT_KEY = 3,
};

// The template file: a 32-byte header, then the image. Little-endian; pointers are 32-bit addresses in the
// image's own address space (ImageBase plus an offset into the image), 0 for none. The image is used in
// place once relocated, by every process at the same address.
struct PinCV_FileHeader {
    uint16_t Format; // 0
    uint16_t Reserved1;
    uint32_t ResourceType;
    uint32_t Reserved2;
    char ResourceName[8];
    uint32_t ImageBase;
    uint32_t Root;      // the KOVA_FSCV_ConvInitial
    uint32_t ImageSize; // bytes of the image that follows
};
KOVA_LAYOUT_SIZE(PinCV_FileHeader, 32);
KOVA_LAYOUT_AT(PinCV_FileHeader, ResourceName, 12);
KOVA_LAYOUT_AT(PinCV_FileHeader, ImageSize, 28);

// Packed: a template's structures lie wherever its writer put them in the image.
struct __attribute__((packed)) KOVA_FSCV_ConvInitial {
    char Signature[8]; // "QMV27CVI"
    uint32_t UserConversion;
    uint32_t RemoteCodePage; // NUL-terminated code-set name or short code
    uint32_t LocalCodePage;
    uint32_t FirstSelect;
    uint32_t UseCount; // TSD: the entries that share the loaded image
};
KOVA_LAYOUT_SIZE(KOVA_FSCV_ConvInitial, 28);

struct __attribute__((packed)) KOVA_FSCV_ConvSelect {
    char Signature[8]; // "QMV27CVS"
    uint32_t Next;
    uint32_t Kind;
    uint16_t Offset; // of the compared bytes in the data
    uint16_t Length; // of the compared bytes and of Value
    uint32_t Value;
    uint32_t FirstField;
};
KOVA_LAYOUT_SIZE(KOVA_FSCV_ConvSelect, 28);

struct __attribute__((packed)) KOVA_FSCV_ConvField {
    char Signature[8]; // "QMV27CVF"
    uint32_t Next;
    uint16_t Offset;
    uint16_t Reserved1;
    uint32_t Type;
    uint16_t Length;
    uint16_t Reserved2;
};
KOVA_LAYOUT_SIZE(KOVA_FSCV_ConvField, 24);

#define PINCV_SIG_INITIAL "QMV27CVI"
#define PINCV_SIG_SELECT "QMV27CVS"
#define PINCV_SIG_FIELD "QMV27CVF"

// The template mutex (RCA.ComLQ_TemplateMutex) is set up under the name of whichever reaches it first: the
// loader or a TSD release.
struct PinCV_MutexNames {
    SUPPR_MUTEX_SIGNATURE(Loader, "QMV0201M");
    SUPPR_MUTEX_SIGNATURE(Release, "QMV0202M");
};

// Loads the template of the definition ResName (NUL-terminated, at most 8 characters used in the header
// comparison) of resource type ResType into task-shared storage, unless the entry has one already or its
// TemplateDefined is no; *ppConvInitial is the entry's template then (null: none). QMV_OK or PINCV_ELOAD
// after a message. A null argument or an unknown type abends the task (A57A).
KOVA_EXPORT uint32_t PinCV_GetTemplate(const char *ResName, int32_t ResType, void **ppConvInitial);
// 1 when Block begins with the 8 characters of Signature; else logs QMV002097E naming Path and 0. TypeName
// names the structure in the trace.
KOVA_EXPORT int32_t PinCV_SignatureCheck(const void *Block, const char *Signature, const char *TypeName,
                                         const char *Path);
// Relocates the chain of fields from FieldList (loaded, FieldList itself relocated) by Delta, checking each
// signature: 1, or 0 at the first bad field. Only for an image whose pointers were checked
// (PinCV_RelocateImage does both).
KOVA_EXPORT int32_t PinCV_FixUpFieldList(void *FieldList, uint32_t Delta, const char *Path);

// Checks and relocates an image of Size bytes at Image, read from a file whose header says ImageBase and
// Root, for use at region address LoadWord (Image itself when it lies in region memory): every pointer
// lands inside the image with room for what it points at, the code-set names end inside it, no chain
// visits more structures than the image holds, every signature is right. Writes the relocated pointers
// into the image. 1 and *RootOffset (the root's offset in the image), or 0 after QMV002097E naming Path.
KOVA_EXPORT int32_t PinCV_RelocateImage(uint8_t *Image, uint32_t Size, uint32_t ImageBase, uint32_t Root,
                                        uint32_t LoadWord, const char *Path, uint32_t *RootOffset);

// The template path of definition Name of ResType into Path (PINCV_PATH_MAX + 1 bytes): RegionDir, then
// "/database/<class>/", Name up to its first blank and ".cnv". 0 when the region directory, class
// directory, whole name and fixed parts would exceed PINCV_PATH_MAX characters (nothing logged).
KOVA_EXPORT int32_t PinCV_TemplatePath(const char *RegionDir, int32_t ResType, const char *Name, char *Path);

// A TSD entry inserted with its original's template pointer shares the template (ResType 2; other types do
// nothing): QMV_OK, or PINCV_EINSERT when that template is damaged (logged).
KOVA_EXPORT uint32_t PinCV_ProcessInsert(const char *Key, void *IEntry, int32_t ResType);
// Releases the template of a deleted definition (a TSD's when its last sharer goes): QMV_OK, PINCV_ERELEASE
// (damaged, or not task-shared storage: logged, the template kept) or the storage manager's code.
KOVA_EXPORT uint32_t PinCV_ProcessDelete(const char *Key, void *IEntry, int32_t ResType);

// The loaded template of a definition entry of ResType and its TemplateDefined, or null for an unknown
// type. For the definition classes' callbacks and function shipping.
struct PinCV_EntryWords {
    uint32_t *TemplateDefined;
    RegionAddr *Template; // the loaded KOVA_FSCV_ConvInitial
};
PinCV_EntryWords PinCV_WordsOf(void *IEntry, int32_t ResType);
// The resource type of a definition class number (1 FD, 2 PD, 4 TSD, 6 TD, 7 TDD), or -1.
int32_t PinCV_TypeOfClass(int32_t Class);
// The definition class number of a resource type (FD, PD, TSD, TD, TDD), or -1.
int32_t PinCV_ClassOfType(int32_t ResType);
// "FD", "TDD", "TSD", "TD", "PD" of a resource type, "" for another.
const char *PinCV_ShortName(int32_t ResType);
// "File Definition (FD)" ... of a resource type, "" for another.
const char *PinCV_LongName(int32_t ResType);

// The definition store's members of the class of a resource type, or null for an unknown type.
struct RegDC_UseControl_t;
struct PinCV_ClassAccess {
    uint32_t (*GetPtrRun)(const char *Key, void **IEntryPtr, int32_t Mode);
    uint32_t (*DeltaIEntry)(void *IEntry, void *Status, int32_t Mode);
    uint32_t (*DeltaUseIEntry)(void *IEntry, void *Status, int32_t Mode, RegDC_UseControl_t **UsePtr);
    uint32_t (*EndUseRun)(RegDC_UseControl_t *UsePtr);
};
const PinCV_ClassAccess *PinCV_AccessOf(int32_t ResType);
