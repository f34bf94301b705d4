// Code-set conversion: the code-set table read from "ccsid.tbl" into a control block in the region pool,
// the cache of conversion tables loaded from "<source><target>.tbl" files into region storage (shared by
// every process of the region and never released while it runs), the host/PC conversion engine that reads
// them, and the name of the machine's code set. Tables are named by their number in the cache, counted
// from 1.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

// Kinds of a code set: the engines' numbering.
enum : int32_t {
    SUPOS_KIND_HOST = 1,
    SUPOS_KIND_PC = 2,
    SUPOS_KIND_PC3 = 3,
    SUPOS_KIND_UCS2 = 4,
    SUPOS_KIND_UTF8 = 5,
    SUPOS_KIND_EUC = 6,
    SUPOS_KIND_GB18030 = 7,
    SUPOS_KIND_NONE = 8,
};
// Width types of a code set.
enum : int32_t { SUPOS_WIDTH_SINGLE = 1, SUPOS_WIDTH_DOUBLE = 2, SUPOS_WIDTH_MIXED = 3 };

// Engine and table-loading results.
enum : int32_t {
    SUPOS_ICNV_OK = 0,
    SUPOS_ICNV_NOSTORAGE = -54,
    SUPOS_ICNV_TARGETFULL = -63,
    SUPOS_ICNV_NOCONVERTER = -66,
    SUPOS_ICNV_BADSOURCE = -68,
};
// Results of converter selection and of a copying converter.
enum : int32_t {
    SUPOS_ICNV_NOTARGET = -61,     // the target CCSID has no code-set entry
    SUPOS_ICNV_NOSOURCE = -62,     // the source CCSID has no code-set entry
    SUPOS_ICNV_NOCONVERSION = -65, // the code sets need no conversion: bytes are copied
    SUPOS_ICNV_NODEFAULT = -67,    // no table and no usable default conversion
    SUPOS_ICNV_COPYSHORT = -56,    // a copying converter's target is shorter than its source
};

// Flag word of a conversion: one source bit and one target bit.
enum : uint32_t {
    SUPOS_ICNV_SRC_HOST = 1,
    SUPOS_ICNV_SRC_PC = 2,
    SUPOS_ICNV_SRC_PC3 = 4,
    SUPOS_ICNV_TGT_HOST = 16,
    SUPOS_ICNV_TGT_PC = 32,
    SUPOS_ICNV_TGT_PC3 = 64,
};
// Table numbers with a meaning of their own: the part is shared (bytes are copied); the target has no
// double-byte part (double-byte characters become a substitution byte).
enum : int32_t { SUPOS_TABLE_COPY = 3999, SUPOS_TABLE_NODBCS = 3998 };

#define SUPOS_LEADBYTE_DESCRIPTORS 21 // numbers 0 to 20; 0 is built in: every byte leads
#define SUPOS_EUC_DESCRIPTORS 10      // numbers 1 to 10
#define SUPOS_TABLE_CACHE_ENTRIES 512 // room of the table cache: it never moves, so it never grows

// A code-set node of the code-set tree: a binary search tree on the CCSID (signed), nodes in one block.
struct SupOS_IcnvNode {
    int32_t CCSID;
    uint32_t TableCCSID;
    uint32_t SbcsCCSID;
    uint32_t DbcsCCSID;
    int32_t Kind;
    int32_t WidthType;
    int32_t Descriptor;
    RegionPtr<SupOS_IcnvNode> Left;
    RegionPtr<SupOS_IcnvNode> Right;
};
KOVA_LAYOUT_SIZE(SupOS_IcnvNode, 36);

// The seven words of a code-set line, in node order.
struct SupOS_IcnvEntry {
    int32_t CCSID;
    uint32_t TableCCSID;
    uint32_t SbcsCCSID;
    uint32_t DbcsCCSID;
    int32_t Kind;
    int32_t WidthType;
    int32_t Descriptor;
};
KOVA_LAYOUT_SIZE(SupOS_IcnvEntry, 28);

// Lead-byte ranges of a PC code set: a byte leads a double-byte character when Low <= b <= High of a range.
struct SupOS_LeadByteDesc {
    int32_t Ranges; // 1 to 3 when valid
    struct {
        uint32_t Low, High;
    } Range[3];
};
KOVA_LAYOUT_SIZE(SupOS_LeadByteDesc, 28);

// Character lengths of an EUC code set.
struct SupOS_EucDesc {
    int32_t Groups;
    int32_t Length[4];
};
KOVA_LAYOUT_SIZE(SupOS_EucDesc, 20);

// A cached conversion table.
struct SupOS_IcnvCacheEntry {
    char EyeCatcher[4]; // "ICNV", no terminator
    int32_t Key;        // source CCSID x 10 + variant
    int32_t Target;     // target CCSID
    RegionPtr<uint8_t> Table;
    uint32_t Size;
};
KOVA_LAYOUT_SIZE(SupOS_IcnvCacheEntry, 20);

// `SupOS_IcnvControl`: region storage "QMV58NLS", anchored in RCA.IcnvControl. Built by the main region
// process before any other exists; afterwards only the table cache changes, under Mutex. The cache array has
// room for SUPOS_TABLE_CACHE_ENTRIES and never moves, so engines read its entries without the mutex.
struct SupOS_IcnvControl {
    char Tag[8];
    SupPR_Mutex Mutex; // noncrucial guards the table cache
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV58ICO");
    int32_t SystemCCSID;
    int32_t DefaultHost; // default CCSID for kind 1 (0 = none)
    int32_t DefaultPC;   // default CCSID for kinds 2, 3, 5, 6, 7 (0 = none)
    uint32_t NodeCount;
    RegionPtr<SupOS_IcnvNode> Root;
    RegionPtr<SupOS_IcnvNode> NodeCursor;
    int32_t TableCount;
    RegionPtr<SupOS_IcnvCacheEntry> Cache;
    RegionPtr<SupOS_LeadByteDesc> LeadBytes; // SUPOS_LEADBYTE_DESCRIPTORS entries
    RegionPtr<SupOS_EucDesc> EucDescs;       // SUPOS_EUC_DESCRIPTORS entries; number d is element d - 1
};
KOVA_LAYOUT_SIZE(SupOS_IcnvControl, 108);
KOVA_LAYOUT_AT(SupOS_IcnvControl, Mutex, 8);
KOVA_LAYOUT_AT(SupOS_IcnvControl, SystemCCSID, 68);
KOVA_LAYOUT_AT(SupOS_IcnvControl, NodeCount, 80);
KOVA_LAYOUT_AT(SupOS_IcnvControl, Root, 84);
KOVA_LAYOUT_AT(SupOS_IcnvControl, TableCount, 92);
KOVA_LAYOUT_AT(SupOS_IcnvControl, Cache, 96);
KOVA_LAYOUT_AT(SupOS_IcnvControl, LeadBytes, 100);
KOVA_LAYOUT_AT(SupOS_IcnvControl, EucDescs, 104);

// ---- the code-set table ----

// Region start-up, main region process, region pool and region control area in place, no other region
// process yet: builds the control block from the install tree's etc/ccsid.tbl. Refused lines are logged and
// skipped. No storage, no file, or no line naming SupOS_LangInfo's code set halts the region (U58401).
KOVA_EXPORT void SupOS_IcnvInit(void);
// Takes one code-set line into the tree (a line of a CCSID already there overwrites its node). Sets the
// control block's system CCSID and *found when the line is the first to carry systemName. 0 taken, 1 refused.
KOVA_EXPORT int32_t SupOS_ProcessCCSIDLine(SupOS_IcnvControl *control, const char *line, int32_t lineNumber,
                                           const char *systemName, int32_t *found);
// Takes one lead-byte descriptor line with a number from lowest to 20. 0 taken, 1 refused.
KOVA_EXPORT int32_t SupOS_ProcessPLine(SupOS_IcnvControl *control, const char *line, int32_t lineNumber,
                                       int32_t lowest);
// Takes one EUC descriptor line (numbers 1 to 10). 0 taken, 1 refused.
KOVA_EXPORT int32_t SupOS_ProcessELine(SupOS_IcnvControl *control, const char *line, int32_t lineNumber);
// Inserts entry into the tree at *root from the node block at *cursor, unless its CCSID is there already.
// The caller guarantees room in the node block.
KOVA_EXPORT void SupOS_IcnvInsertNode(RegionPtr<SupOS_IcnvNode> *root, const SupOS_IcnvEntry *entry,
                                      RegionPtr<SupOS_IcnvNode> *cursor);
// The node at *cursor, filled from entry, children null; the cursor moves on by one node.
KOVA_EXPORT SupOS_IcnvNode *SupOS_IcnvCreateNode(const SupOS_IcnvEntry *entry,
                                                 RegionPtr<SupOS_IcnvNode> *cursor);
// The node of ccsid under root, or null. Takes no lock: the tree does not change once built.
KOVA_EXPORT SupOS_IcnvNode *SupOS_IcnvFindNode(SupOS_IcnvNode *root, int32_t ccsid);
// Frees both subtrees of node, each node its own region block; node itself stays. Not for the code-set tree,
// whose nodes share one block.
KOVA_EXPORT void SupOS_IcnvFreeNode(SupOS_IcnvNode *node);
// The control block of this region, or null before SupOS_IcnvInit. Needs region memory attached.
SupOS_IcnvControl *SupOS_IcnvControlBlock(void);

// ---- the table cache ----

// With region memory attached: the number of the table from source (variant 0, or 1, 2, 4) to target in
// *tableNumber, loading the file "<etc>/%04X%04X[_v].tbl" into the cache first when needed. Takes
// "QMV58ICO". Returns 0; -54 (no region storage, or the cache is full); -66 (no control block, or the file
// is missing, empty or unreadable). A failed load leaves no entry and may be retried.
KOVA_EXPORT int32_t SupOS_GetTable(int32_t target, int32_t source, int32_t *tableNumber, int32_t sourceKind,
                                   int32_t variant);
// The cache entry of tableNumber, or null when the number names no loaded table. Takes no lock.
SupOS_IcnvCacheEntry *SupOS_IcnvCachedTable(int32_t tableNumber);
// Brings a compact EUC table (index, intermediate blocks of 260 bytes, final blocks of 512) into the block
// layout the EUC lookup reads, every intermediate block in a 512-byte slot. Runs under "QMV58ICO" while the
// entry is not yet published. 0 with the entry's table and size replaced (the old table freed); -54 no
// region storage; -66 the table is shorter than its blocks claim. On failure the entry is unchanged.
KOVA_EXPORT int32_t SupOS_ModifyTable(SupOS_IcnvCacheEntry *entry);

// ---- the host and PC engine ----

// Tables of one conversion call, in process memory: null where the part is copied.
struct SupOS_ConvContext {
    const uint8_t *DbcsTable;
    const uint8_t *SbcsTable;
    int32_t Descriptor;
};

// Converts sourceLength bytes at *source into the *targetLength bytes at *target between two code sets of
// kinds 1 to 3 (flags: one source and one target bit), with the cached tables sbcsTable and dbcsTable (0
// none, 3999 copy, 3998 as double-byte number: substitute) and lead-byte descriptor descriptor of the PC
// side. Advances both pointers past what was consumed and produced and stores the bytes produced in
// *targetLength. Returns 0; -63 target full (the target is then padded with zeros to its length, except
// when there is no double-byte part); -68 the source ends inside a character, holds a malformed double-byte
// section, or the descriptor is invalid (nothing padded); -66 a table number names no usable table, or the
// flags are not one source and one target kind. Needs region memory attached when a table is named.
KOVA_EXPORT int32_t SupOS_CodeConv(const char **source, uint32_t sourceLength, char **target,
                                   uint32_t *targetLength, int32_t sbcsTable, int32_t dbcsTable,
                                   uint32_t flags, int32_t descriptor);
// One double-byte character: two source bytes become two target bytes through context's double-byte table
// (copied without one); both pointers and both counts move on by 2. The caller has checked both lengths.
KOVA_EXPORT void XltDBCS(const uint8_t **source, uint8_t **target, uint32_t *consumed, uint32_t *produced,
                         const SupOS_ConvContext *context);

// ---- the Unicode, EUC and GB18030 engine ----

// Converts sourceLength bytes at *source into the *targetLength bytes at *target when either side is of
// kind 4 to 7, with the cached tables of tables[0..2] (slots 2 and 3 only for a GB18030 source: its two-
// and four-byte characters), the width types and kinds of both sides and the source's descriptor (lead
// bytes of a PC source, EUC lengths of an EUC one). Advances both pointers past what was consumed and
// produced and stores the bytes produced in *targetLength. Returns 0; -63 target full (the target is padded
// with zeros to its length; the source stops before the character that did not fit); -68 the source ends
// inside a character or holds one the reader refuses (nothing padded); -66 no converter for the kinds, or a
// needed table is missing or does not hold what its index names. Needs region memory attached when a table is
// named.
KOVA_EXPORT int32_t SupOS_NewCodeConv(const char **source, uint32_t sourceLength, char **target,
                                      uint32_t *targetLength, const int32_t tables[3], int32_t sourceWidth,
                                      int32_t sourceKind, int32_t targetWidth, int32_t targetKind,
                                      int32_t descriptor);

// ---- code-set names ----

// The name of the machine's code set: the locale's character set (nl_langinfo(CODESET) after
// setlocale(LC_CTYPE, "")) as a code page, or the number in KOVA_OEMCP, looked up in the code-set name
// table; "Xelm-850" for a code page it lacks. Never fails; needs no region memory.
KOVA_EXPORT const char *SupOS_LangInfo(void);
// The CCSID of a code-set name by the same table (first row that matches), or -1 when no row has it.
int32_t SupOS_IcnvNameToCCSID(const char *name);
// The name of a code page by that table, or null when no row has it.
const char *SupOS_IcnvCCSIDToName(int32_t codePage);
// The code page of a locale character-set name ("UTF-8", "ISO-8859-1", ...), 850 for ones it does not know.
int32_t SupOS_CodePageOfCharset(const char *charset);

// ---- converter selection ----

// What a pair of code sets converts with: the engine (Flags 0: the Unicode/EUC/GB18030 engine; one source
// and one target bit: the host/PC engine), the cached tables (slots 2 and 3 only for a GB18030 source), the
// double-byte table of the host/PC engine, the source's descriptor and both sides' width types and kinds.
struct SupOS_ConvSelection {
    uint32_t Flags;
    int32_t Tables[3];
    int32_t DbcsTable;
    int32_t Descriptor;
    int32_t SourceWidth, SourceKind, TargetWidth, TargetKind;
};

// With region memory attached: selects the conversion from CCSID source to CCSID target into *out, loading
// its tables into the cache; with allowDefault, a pair without tables falls back to the region's default
// code sets. Returns 0; -65 no conversion needed; -62 / -61 no entry for the source / target; -66 a table
// file is missing or unreadable; -67 no table and no usable default; -54 no region storage.
KOVA_EXPORT int32_t SupOS_OpenConversion(int32_t source, int32_t target, int32_t allowDefault,
                                         SupOS_ConvSelection *out);
// The conversion between the default code sets of the two sides' kinds, into *out: -65 when both sides
// share a default family, -67 when a side has no default or the defaults have no tables, else as above.
KOVA_EXPORT int32_t SupOS_OpenDefaultConversion(int32_t source, int32_t target, SupOS_ConvSelection *out);
// The tables of one conversion: the single-byte part (three variants for a GB18030 source) into tables, the
// double-byte part into *dbcsTable; equal CCSIDs give 3999 (0 when both are 0). 0, -54 or -66.
KOVA_EXPORT int32_t SupOS_OpenConv(int32_t targetSbcs, int32_t targetDbcs, int32_t sourceSbcs,
                                   int32_t sourceDbcs, int32_t tables[3], int32_t *dbcsTable,
                                   int32_t sourceKind);

// ---- the per-process converter pool ----

// A converter handle: the address of a handle of this process's pool; SUPOS_ICNV_INVALID is none.
typedef void *SupOS_Icnv;
#define SUPOS_ICNV_INVALID ((SupOS_Icnv)(intptr_t)-1)
#define SUPOS_ICNV_COPY 128u // the flag word of a converter that copies

// With region memory attached: a converter from code-set name source to code-set name target (names as the
// code-set name table has them; an empty name is CCSID 0), or SUPOS_ICNV_INVALID: errno EINVAL for a name
// the table lacks; errno unchanged for a pair without entries, tables or defaults, no storage, or an
// exhausted or closed pool.
KOVA_EXPORT SupOS_Icnv SupOS_SafeIcnvOpen(const char *target, const char *source);
// Converts through handle, iconv style: *sourceLength becomes the source bytes not consumed and
// *targetLength the target bytes not used; both pointers move on past what was consumed and produced (a
// copying converter moves neither). Returns 0 or the engine's code: -63 (errno E2BIG), -68 (errno EINVAL
// when the source ends inside a character, EILSEQ for one the reader refuses), -66 (errno EBADF, also for
// a handle that is not open); -56 for a copying converter whose target is shorter than its source (nothing
// copied). Needs region memory attached. One call at a time per handle.
KOVA_EXPORT int32_t SupOS_SafeIcnvCode(SupOS_Icnv handle, const char **source, uint32_t *sourceLength,
                                       char **target, uint32_t *targetLength);
// Gives the handle back to the pool. 0; -1 when the handle is not an open handle of this pool (closed
// already, or never one) or the pool's mutex cannot be used.
KOVA_EXPORT int32_t SupOS_SafeIcnvClose(SupOS_Icnv handle);
// The three above inside the region-memory bracket: region memory attached for the call when it is not (a
// failed attach halts the region, U5802) and released again after; each returns what its inner one did.
KOVA_EXPORT SupOS_Icnv SupOS_IcnvOpen(const char *target, const char *source);
KOVA_EXPORT int32_t SupOS_IcnvCode(SupOS_Icnv handle, const char **source, uint32_t *sourceLength,
                                   char **target, uint32_t *targetLength);
KOVA_EXPORT int32_t SupOS_IcnvClose(SupOS_Icnv handle);

// Builds this process's pool of converter handles if it is not built. Every region process calls it at its
// start; SupOS_IcnvInit calls it too.
KOVA_EXPORT void SupOS_IcnvInitProcess(void);
// Closes the pool's mutex at the end of a region process: later takes from the pool fail.
KOVA_EXPORT void SupOS_IcnvEndProcess(void);

// ---- the extended converter ----

enum : uint32_t {
    SUPOS_EXTD_EOPEN = 0x1D20000Du,    // a converter could not be opened
    SUPOS_EXTD_ESTOPPED = 0x1D40000Bu, // stopped: the target is full or the source ends inside a character
    SUPOS_EXTD_EFAILED = 0x1D20000Cu,  // any other failed conversion, or no storage for a work buffer
};

// Opens a converter for each direction between code sets A and B. 0, or SUPOS_EXTD_EOPEN (logged to CSMT)
// with no converter left open: *bToA is untouched when the first fails, *aToB keeps the closed handle's
// value when the second does.
KOVA_EXPORT uint32_t SupOS_ExtdIConvInit(const char *codeSetA, const char *codeSetB, SupOS_Icnv *aToB,
                                         SupOS_Icnv *bToA);
// Converts sourceLength bytes into the targetLength bytes at target. *outputLength (when not null) takes the
// bytes written, also on failure; a full target is padded, so it then counts the whole target. Returns 0,
// SUPOS_EXTD_ESTOPPED or SUPOS_EXTD_EFAILED. Never logs.
KOVA_EXPORT uint32_t SupOS_ExtdIConv(SupOS_Icnv cd, const char *source, uint16_t sourceLength, char *target,
                                     uint16_t targetLength, uint16_t *outputLength);
// One conversion of the whole source, with a closing byte the converter puts before its next output written
// after the output (the conversion is redone one byte shorter to make room). Returns the source bytes left;
// *targetLength becomes the target bytes left, *error errno when source bytes are left, else 0. The
// pointers and the source length are only read. A converter that needs room twice abends the task (A57A).
KOVA_EXPORT uint32_t SupOS_IConvWrap(SupOS_Icnv cd, const char **source, const uint32_t *sourceLength,
                                     char **target, uint32_t *targetLength, int32_t *error);
// Host double-byte data without shift bytes: In converts from it, Out converts into it (the shift bytes
// around the converted output are dropped; output longer than targetLength is cut at it and answers
// SUPOS_EXTD_ESTOPPED; nothing is written to target when the conversion failed otherwise or no
// outputLength is given). Codes as SupOS_ExtdIConv.
KOVA_EXPORT uint32_t SupOS_IConvPureDBCSIn(SupOS_Icnv cd, const char *source, uint16_t sourceLength,
                                           char *target, uint16_t targetLength, uint16_t *outputLength);
KOVA_EXPORT uint32_t SupOS_IConvPureDBCSOut(SupOS_Icnv cd, const char *source, uint16_t sourceLength,
                                            char *target, uint16_t targetLength, uint16_t *outputLength);
// Convert SO and SI (each with two host blanks) and drop the output; converters keep no shift state, so
// neither changes later conversions.
KOVA_EXPORT void SupOS_IConvDBState(SupOS_Icnv cd);
KOVA_EXPORT void SupOS_IConvDBReset(SupOS_Icnv cd);
// Converts length bytes into a target of the same length, copying each byte the converter refuses as it
// is. 0, or SUPOS_EXTD_ESTOPPED / SUPOS_EXTD_EFAILED when the last conversion gave it.
KOVA_EXPORT uint32_t SupOS_BinaryIConv(SupOS_Icnv cd, const char *source, uint16_t length, char *target);
// Reverses the 4 bytes at value (shortFlag 0) or swaps its 2 bytes (otherwise).
KOVA_EXPORT void SupOS_ByteSwap(void *value, int32_t shortFlag);
// The code-set name of a short code-page name into name (room for 32 bytes): "037" gives "Xelm-037",
// "8859-15" "Xelm-924"; a name the table lacks is copied as it is, at most 32 bytes.
KOVA_EXPORT void SupOS_GetCodePage(const char *shortName, char *name);
// The bytes of the characters in the first length bytes of string, up to its end or an invalid character,
// each counted as long as its own multibyte form (current locale).
KOVA_EXPORT int32_t SupOS_mbswidth(const char *string, int32_t length);
// The start of the character after the first one, or null for a null or empty string; a byte that starts
// no character counts as one.
KOVA_EXPORT const char *SupOS_mbsadvance(const char *string);
