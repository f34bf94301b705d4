// Object broker: its area in region memory, which the outside programs serving object requests read in
// place, the two module tables there, and the calls region control makes.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct TCA;

// An entry of the add and update tables: the name follows the three words in the same block.
struct PinCB_ModuleEntry {
    RegionPtr<char> name;
    uint32_t index; // the table's high-water mark when this entry was added (or last updated)
    RegionPtr<PinCB_ModuleEntry> next;
};
KOVA_LAYOUT_SIZE(PinCB_ModuleEntry, 12);

// The object broker's area (storage tag "QMVB4ORB"), made once at region start and never freed.
struct PinCB_OrbArea {
    char Eyecatcher[8];
    char DefaultId[37];
    char GroupUUID[37];
    char GatewayIOR[715];
    char HostName[256];
    uint8_t Pad1;
    uint16_t GroupPort;
    uint16_t GroupSSLPort; // 0: no SSL port
    uint8_t Pad2[2];
    RegionPtr<PinCB_ModuleEntry> UpdateHead;
    RegionPtr<PinCB_ModuleEntry> UpdateTail;
    uint32_t UpdateHWM;
    SupPR_Mutex UpdateMutex;
    SUPPR_MUTEX_SIGNATURE(UpdateMutex, "QMVB402M");
    RegionPtr<PinCB_ModuleEntry> AddHead;
    RegionPtr<PinCB_ModuleEntry> AddTail;
    uint32_t AddHWM;
    SupPR_Mutex AddMutex;
    SUPPR_MUTEX_SIGNATURE(AddMutex, "QMVB401M");
    uint32_t Spare;
};
KOVA_LAYOUT_SIZE(PinCB_OrbArea, 1208);
KOVA_LAYOUT_AT(PinCB_OrbArea, GatewayIOR, 82);
KOVA_LAYOUT_AT(PinCB_OrbArea, HostName, 797);
KOVA_LAYOUT_AT(PinCB_OrbArea, GroupPort, 1054);
KOVA_LAYOUT_AT(PinCB_OrbArea, UpdateHead, 1060);
KOVA_LAYOUT_AT(PinCB_OrbArea, UpdateMutex, 1072);
KOVA_LAYOUT_AT(PinCB_OrbArea, AddHead, 1132);
KOVA_LAYOUT_AT(PinCB_OrbArea, AddMutex, 1144);
KOVA_LAYOUT_AT(PinCB_OrbArea, Spare, 1204);

// The object broker's section of the region control area (RCA.PinCB_RCA).
struct PinCB_RCASection {
    char Eyecatcher[8]; // "QMVB4RRD", no NUL
    RegionPtr<PinCB_OrbArea> OrbArea;
};
KOVA_LAYOUT_SIZE(PinCB_RCASection, 12);
// This region's section (region memory attached).
KOVA_EXPORT PinCB_RCASection *PinCB_Section(void);

// Read by the outside programs; the region library leaves it alone.
KOVA_EXTERN_DATA uint32_t PinCB_OrbAttachCount;

// ---- the module tables; a reader walks a table under its lock ----
KOVA_EXPORT uint32_t PinCB_GetAddTableHWM(void);
// The oldest add-table entry whose index is above index, or null.
KOVA_EXPORT PinCB_ModuleEntry *PinCB_GetAddEntryFromIndex(uint32_t index);
KOVA_EXPORT void PinCB_LockAddTable(void);
KOVA_EXPORT void PinCB_UnlockAddTable(void);
KOVA_EXPORT uint32_t PinCB_GetUpdateTableHWM(void);
// The oldest update-table entry whose index is above index, or null.
KOVA_EXPORT PinCB_ModuleEntry *PinCB_GetEntryFromIndex(uint32_t index);
// The entry after entry (not null) in either table, or null.
KOVA_EXPORT PinCB_ModuleEntry *PinCB_GetNextEntry(PinCB_ModuleEntry *entry);
KOVA_EXPORT void PinCB_LockUpdateTable(void);
KOVA_EXPORT void PinCB_UnlockUpdateTable(void);
// Records the module of the reloadable object definition od (a RegOD_IEntry) in the add table once; takes
// the add table's lock. 0 also when there is nothing to record (no area yet, not reloadable, a generic
// factory or class loader, already recorded); else the storage manager's code (logged). *inTable (when not
// null) is 1 when the module's name is in the table on return, else 0.
KOVA_EXPORT uint32_t PinCB_AddAddTableEntry(const void *od, int32_t *inTable);
// Records name as the newest entry of the update table (moving it when present). The caller holds the
// update table's lock. 0 or the storage manager's code (logged).
uint32_t PinCB_AddUpdateTableEntry(const char *name);

// Results of the object broker's services.
enum : uint32_t {
    PINCB_WNO_OBJECT = 0x39200017u, // no object definition of that module and interface
};
// Copies the object definition of Name ("Module::Interface", the last "::" separating, or "Interface") from
// the object cache into Entry (1,280 bytes): QMV_OK, or PINCB_WNO_OBJECT with Entry zeroed.
KOVA_EXPORT uint32_t PinCB_RegODLookUp(const char *Name, void *Entry);
// Marks the current task as abended, with AbendCode (four packed characters) stored when it is not 0.
KOVA_EXPORT void PinCB_SetAbCode(uint32_t AbendCode);

// Region start-up, shutdown and clean-up (called by region control).
// Region start of object requests: makes the object broker's area from the region definition's IIOP group
// settings, after the definitions are installed; a bad setting halts the region (UB408).
KOVA_EXPORT void PinCB_InitRegion(void);
// Builds the gateway's object reference from the IIOP group settings into GatewayIOR ("IOR:" and lower-case
// hex), the SSL association options advertised when an SSL port is set; nothing without a group UUID.
KOVA_EXPORT void PinCB_InitGatewayIOR(uint16_t targetSupports, uint16_t targetRequires);
// The process's environment for the ORB support: NLSPATH begins with the install tree's message directory
// (the value it had follows), VUSK_CSDLLNAME names the object model's support library.
KOVA_EXPORT void PinCB_Init(void);
// Frees the task-shared block the ORB support recorded in tca's OrbSharedBlock (a dead server's) and clears
// the word; nothing when it is 0.
KOVA_EXPORT void PinCB_ProcessCleanUp(TCA *tca);
// The dump-table routine: part 0 (a system dump) writes records 80, 82 (the section), 94 (the area) and 81;
// any other part nothing. 0, a write's code, or INFDU_EDAMAGED when the area could not be read.
KOVA_EXPORT uint32_t PinCB_Dump(int32_t part);
