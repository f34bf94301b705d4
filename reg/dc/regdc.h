// The run-time definition store: every installed resource definition as an entry in the region pool, one
// hash table of buckets per class, anchored in the region control area's run control. Tasks reach entries
// by key: a copy, a pointer hold (entry lock held until a delta), or a use (a counted claim recorded by a
// use control on the task's list, released at task end). Class owners join through the callbacks of the
// class descriptor table, which each process copies, as function tokens, into its task control area.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "platform/toolkit/ombrix.h"
#include "reg/dc/regdc_codes.h"
#include "reg/dc/regdc_rca.h"
#include "sto/re/store.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct TCA_Task;
struct ConvTab;

// Delta modes of a pointer hold.
enum : int32_t {
    REGDC_DELTAMODE_COMMIT = 0,
    REGDC_DELTAMODE_CANCEL = 1,
    REGDC_DELTAMODE_QUICK = 2,
};

// Key contexts.
enum : int32_t {
    REGDC_DBTYPE_STANZA = 0,
    REGDC_DBTYPE_RUNTIME = 1,
};

// ---- class descriptors (process constant data) ----
struct RegDC_ClassDB;
struct RegDC_Private_t;
// Wait control of a commit: the entry lock and the entry's condition, on the committing thread's stack, and
// the entry whose change the wait interrupts (null: none is told).
struct RegDC_WaitControl_t {
    SupPR_Mutex *Mutex;
    SupPR_Cond *Cond;
    const RegDC_ClassDB *ClassDB;
    RegDC_Private_t *Entry;
};

typedef uint32_t (*RegDC_InstallFn)(int32_t Mode, void *Args);
typedef uint32_t (*RegDC_ProcessInsertFn)(const char *Key, void *IEntry);
typedef void (*RegDC_PostInsertFn)(void *IEntry);
typedef uint32_t (*RegDC_ValidDeleteFn)(const char *Key, void *IEntry);
typedef uint32_t (*RegDC_ProcessDeleteFn)(const char *Key, void *IEntry);
typedef uint32_t (*RegDC_ProcessDeltaFn)(const char *Key, void *IEntry, void *Copy, RegDC_WaitControl_t *Wait,
                                         void *Status);
typedef uint32_t (*RegDC_IntrospectFn)(int32_t Level);
typedef uint32_t (*RegDC_IEntryIntrospectFn)(const char *Key, void *IEntry, int32_t Level);
typedef uint32_t (*RegDC_DumpCallBackFn)(const char *Key, void *IEntry, void *DumpArg);
// How a cancelled or refused change is undone: entry receives the part of copy behind the header. Null in a
// descriptor means the whole area behind the header is copied back; a class whose entries hold live state
// there (a mutex, counts) gives its own rule.
typedef void (*RegDC_RestoreFn)(RegDC_Private_t *Entry, const RegDC_Private_t *Copy, uint32_t RecordLength);

struct RegDC_ClassDescriptor {
    uint32_t IEntrySize;
    RegDC_InstallFn Install;
    RegDC_ProcessInsertFn ProcessInsert;
    RegDC_PostInsertFn PostInsert;
    RegDC_ValidDeleteFn ValidDelete;
    RegDC_ProcessDeleteFn ProcessDelete;
    RegDC_ProcessDeltaFn ProcessDelta;
    RegDC_IntrospectFn Introspect;
    RegDC_IEntryIntrospectFn IEntryIntrospect;
    RegDC_DumpCallBackFn DumpCallBack;
    RegDC_RestoreFn Restore;
};
KOVA_EXTERN_DATA const RegDC_ClassDescriptor RegDC_ClassDescriptorTable[REGDC_CLASS_MAX];

// Names and tags of a class; empty texts for the unused numbers 15 and 16.
struct RegDC_ClassName {
    const char *ShortName;   // "CD", ...
    const char *FileName;    // "cd", ...: messages name a class by it
    const char *EntryTag;    // "QMV34COR", ...
    const char *DatabaseTag; // "QMV34COD", ... (null for stanza-only classes)
};
KOVA_EXTERN_DATA const RegDC_ClassName RegDC_ClassNames[REGDC_CLASS_MAX];
// The same by number, for the stanza layer: empty names for 15, 16 and numbers beyond 19.
KOVA_EXPORT const char *RegDC_ClassShortName(uint32_t Class);
KOVA_EXPORT const char *RegDC_ClassFileName(uint32_t Class);
KOVA_EXPORT const char *RegDC_ClassSignature(uint32_t Class);
// The size of the class's entries: a run-time class's IEntrySize, the size of a converted entry of the
// stanza-only classes 17 to 19, 0 for the others.
KOVA_EXPORT uint32_t RegDC_ClassEntrySize(uint32_t Class);
// The largest entry of any class: a scratch entry of this size holds a conversion of any class.
KOVA_EXPORT uint32_t RegDC_LargestEntrySize();
// The StanzaLength field of an entry's header.
KOVA_EXPORT uint16_t *RegDC_EntryStanzaLength(void *IEntry);

// ---- keys (Part of the store every operation uses) ----
typedef int32_t (*RegDC_KeyValidatorFn)(int32_t DBType, char *Key);
enum : int32_t {
    REGDC_KEYKIND_NONE = 0,
    REGDC_KEYKIND_NORMAL = 1,
    REGDC_KEYKIND_SPECIAL = 2,
};
struct RegDC_KeyDescriptor {
    int32_t Kind;
    uint16_t MaxLength;
    int32_t BlanksToNul;
    int32_t UpperCase;
    RegDC_KeyValidatorFn Validator;
    const int32_t *CharSet; // 256 flags, or null for no character check
};
KOVA_EXTERN_DATA const RegDC_KeyDescriptor RegDC_KeyDescriptorTable[REGDC_CLASS_MAX];

// Normalises KeyToCheck (null or empty: the empty key) into KeyToUse (maximum + 1 bytes, zero-padded);
// KeyToUseLength receives the normalised length, above the class maximum when the key is too long.
KOVA_EXPORT void RegDC_NormaliseKey(int32_t Class, const char *KeyToCheck, char *KeyToUse,
                                    uint16_t *KeyToUseLength);
// Validates (and with NormalizeTheKey normalises) a key of Class for DBType. 0 with KeyToUse written (it may
// be KeyToCheck's buffer); REGDC_EKEY_TOO_LONG or REGDC_EINVALID_KEY (logged) with KeyToUse unwritten.
KOVA_EXPORT uint32_t RegDC_ValidKey(int32_t Class, int32_t DBType, int32_t NormalizeTheKey,
                                    const char *KeyToCheck, char *KeyToUse);
// The bucket of Key among TableSize (above 0): the sum of its first two little-endian words.
KOVA_EXPORT uint32_t RegDC_Hash(uint32_t TableSize, const char *Key);
// Finds the normalised Key: 0 with the bucket mutex held (caller releases it) and *IEntry set, or
// REGDC_WENTRY_NOTFOUND with nothing held and *IEntry null. *HashEntry is the key's bucket either way.
KOVA_EXPORT uint32_t RegDC_FindRun(RegDC_ClassDB *ClassDBPtr, const char *Key, RegDC_HashEntry **HashEntry,
                                   RegDC_Private_t **IEntry);
// Drops one pin of HashEntry (caller does not hold its mutex), waking one waiter at 0. The bucket mutex is
// taken only when an insert or delete may be waiting.
KOVA_EXPORT void RegDC_DecrementHashUse(RegDC_HashEntry *HashEntry);
// The validator of SSD and GSD keys (server names in the cell directory).
KOVA_EXPORT int32_t RegDC_NormaliseDCECellName(int32_t DBType, char *Key);
// Puts back the colon of a local-cell name read from a stanza file; 0.
KOVA_EXPORT int32_t RegDC_RecreateDCECellName(int32_t DBType, char *Key);
// Standard comparison of two keys of a class over at most REGDC_KEY_COMPARE bytes.
int RegDC_KeyCompare(const char *a, const char *b);

// ---- set-up ----
// Once per region, in the main region process: run control, use-control pool, class databases, region
// record, install. IEntry is the region definition (RegRE_IEntry). Every failure halts the region.
KOVA_EXPORT void RegDC_Initialise(void *IEntry);
// Copies the class callbacks into this process's task control area, as tokens.
KOVA_EXPORT void RegDC_CallInitialise(void);
// Initialises this process's use-list mutex.
KOVA_EXPORT void RegDC_TaskInit(void);
// This process's callback token of slot (REGDC_CB_*) for Class, resolved; null for an empty slot.
void *RegDC_Callback(int32_t Class, uint32_t slot);

// ---- run-time entries ----
KOVA_EXPORT uint32_t RegDC_InsertRun(int32_t Class, const char *Key, void *IEntry);
// Copies the entry of Key whole into IEntry: QMV_OK, REGDC_WENTRY_NOTFOUND, REGDC_ENO_CLASSDB, or
// REGDC_WENTRY_CHANGING when a holder kept changing it and the calling thread, holding a region mutex, could
// not wait for its lock (IEntry then holds no copy to use).
KOVA_EXPORT uint32_t RegDC_GetRun(int32_t Class, const char *Key, void *IEntry);
// Whether Key has an entry (QMV_OK, else as RegDC_GetRun answers), without copying it or taking the bucket's
// mutex; the look-up counts as a copy's in the bucket's statistics.
KOVA_EXPORT uint32_t RegDC_ExistsRun(int32_t Class, const char *Key);
KOVA_EXPORT uint32_t RegDC_DeleteRun(int32_t Class, const char *Key);
// As RegDC_DeleteRun, but an entry in use is left without a word (REGDC_WENTRY_IN_USE): for a delete that
// the entry's last user makes again as it lets go.
KOVA_EXPORT uint32_t RegDC_DeleteUnusedRun(int32_t Class, const char *Key);
// Tells user exit 33 of an install ("I") or delete ("D"); nothing when the exit is not active.
KOVA_EXPORT void RegDC_CallExit33(char ActionCode, int32_t Class, const char *Key);
#define REGDC_EXIT33_BLOCK_SIZE 262
// Fills the 262-byte exit-33 parameter block; 0 when Class has no resource type (exit 33 is not called).
int32_t RegDC_BuildExit33Block(char ActionCode, int32_t Class, const char *Key, uint8_t *Block);

// ---- entry access ----
KOVA_EXPORT uint32_t RegDC_GetPtrRun(int32_t Class, const char *Key, void **IEntryPtr, int32_t Mode);
KOVA_EXPORT uint32_t RegDC_DeltaIEntry(int32_t Class, void *IEntry, void *Status, int32_t Mode);
KOVA_EXPORT uint32_t RegDC_DeltaRun(int32_t Class, const char *Key, void *Status, int32_t Mode);
KOVA_EXPORT uint32_t RegDC_DeltaUseIEntry(int32_t Class, void *IEntry, void *Status, int32_t Mode,
                                          RegDC_UseControl_t **UsePtr);
KOVA_EXPORT uint32_t RegDC_DeltaUseRun(int32_t Class, const char *Key, void *Status, int32_t Mode,
                                       RegDC_UseControl_t **UsePtr);
// The private copy of the caller's commit-mode hold taken off the entry (null without one), and put back: a
// commit callback that lets the entry go for a while (its hold made a use, or a wait on the entry's lock)
// keeps its copy where another holder's copy cannot replace it. The put-back frees the copy instead when
// the caller no longer holds the entry or the entry has a copy again.
KOVA_EXPORT void *RegDC_DetachCopy(void *IEntry);
KOVA_EXPORT void RegDC_AttachCopy(void *IEntry, void *Copy);
KOVA_EXPORT uint32_t RegDC_UseRun(int32_t Class, const char *Key, RegDC_UseControl_t **UsePtr);
KOVA_EXPORT uint32_t RegDC_EndUseRun(RegDC_UseControl_t *UsePtr);
// Copies the entry of a record use into IEntry, as RegDC_GetRun copies it found by its key: the use keeps
// the entry from a delete, so the copy needs no second look-up. QMV_OK, REGDC_ENO_CLASSDB or
// REGDC_WENTRY_CHANGING, as RegDC_GetRun answers.
KOVA_EXPORT uint32_t RegDC_CopyUsedRun(const RegDC_UseControl_t *UsePtr, void *IEntry);
// The same copy, whole: without the entry's lock when no change of the entry ran beside it, else again
// under the lock once the change has ended (it waits for a holder, as RegDC_LockUsedIEntry does, when the
// calling thread holds no region mutex; with one held the lock is only tried, as RegDC_GetRun tries it; the
// caller holds no entry lock). QMV_OK, REGDC_ENO_CLASSDB, or REGDC_WENTRY_CHANGING (no copy to use).
KOVA_EXPORT uint32_t RegDC_ReadUsedRun(const RegDC_UseControl_t *UsePtr, void *IEntry);
// The same read for a reader that needs a few fields: read copies them out of the entry (it may run twice,
// and its first copy may be torn; the second, under the lock, is whole). QMV_OK, REGDC_ENO_CLASSDB, or
// REGDC_WENTRY_CHANGING (what read copied is not to be used).
KOVA_EXPORT uint32_t RegDC_ReadUsedFields(const RegDC_UseControl_t *UsePtr,
                                          void (*read)(const void *IEntry, void *arg), void *arg);
// Copies Size bytes at Offset of the record of a pinned or used entry of Class into To, without the entry's
// lock and without a wait: true when no change of the entry ran beside the copy, which is then whole; false
// when one did (the caller reads the entry another way).
KOVA_EXPORT bool RegDC_ReadPinnedPart(int32_t Class, const void *IEntry, uint32_t Offset, uint32_t Size,
                                      void *To);
// RegDC_ReadPinnedPart that also answers the entry's change count at which the copy is whole, in *Changes.
KOVA_EXPORT bool RegDC_ReadPinnedPartAt(int32_t Class, const void *IEntry, uint32_t Offset, uint32_t Size,
                                        void *To, uint32_t *Changes);
// The change count of an entry of Class that the caller knows is still in the store (read with acquire):
// while it is what RegDC_ReadPinnedPartAt answered, no change of the entry has run since that copy.
KOVA_EXPORT uint32_t RegDC_Changes(int32_t Class, const void *IEntry);
KOVA_EXPORT uint32_t RegDC_ExclusivePtrRun(RegDC_UseControl_t *UsePtr, int32_t *Class, char *Key,
                                           void **IEntryPtr, int32_t Mode);
KOVA_EXPORT uint32_t RegDC_LockUsedIEntry(int32_t Class, RegDC_UseControl_t *UsePtr);
KOVA_EXPORT uint32_t RegDC_UnLockUsedIEntry(int32_t Class, RegDC_UseControl_t *UsePtr);
// ---- pinned look-ups, for requests that end inside the call ----
// Finds Key's entry on a pin of its bucket, with neither the bucket mutex nor the entry lock: QMV_OK with
// *IEntryPtr set, or REGDC_ENO_CLASSDB or REGDC_WENTRY_NOTFOUND with nothing held. The pin keeps the entry
// from being deleted, not from being changed by a holder: the caller reads only what no hold changes, then
// ends the pin with one of the three calls below. The pin also holds up inserts and deletes in the bucket,
// so the caller neither waits nor inserts or deletes meanwhile.
KOVA_EXPORT uint32_t RegDC_PinRun(int32_t Class, const char *Key, void **IEntryPtr);
// Drops the pin; the look-up counts as a copy's in the bucket's statistics.
KOVA_EXPORT void RegDC_UnpinIEntry(void *IEntry);
// Turns the pin into a pointer hold as RegDC_GetPtrRun grants it (and answers).
KOVA_EXPORT uint32_t RegDC_HoldPinnedIEntry(int32_t Class, void *IEntry, int32_t Mode);
// Turns the pin into a use, counted as RegDC_UseRun's, for a request the caller ends (RegDC_EndUseRun)
// before its call returns. A quick use when the task's own cell is free: counted without the entry lock and
// recorded in that cell, on no list, so that no pool cell and no use-list mutex is needed and the task-end
// clean-up still ends it. Otherwise a use like RegDC_UseRun's. QMV_OK, or REGDC_ENO_MEMORY (pin dropped).
KOVA_EXPORT uint32_t RegDC_UsePinnedIEntry(int32_t Class, void *IEntry, RegDC_UseControl_t **UsePtr);

KOVA_EXPORT uint32_t RegDC_DeltaModeAction(int32_t Class, void *IEntry, void *Status, int32_t Mode);
// Commit-time field checks of NewIEntry, driven by the class's conversion table.
KOVA_EXPORT uint32_t RegDC_ProcessIEntry(int32_t Class, const char *Key, void *NewIEntry, void *OldIEntry,
                                         RegDC_WaitControl_t *Wait, void *Status);

// ---- use controls ----
KOVA_EXPORT void RegDC_LinkUseControl(RegDC_UseControl_t *UseControl);
KOVA_EXPORT void RegDC_UnlinkUseControl(RegDC_UseControl_t *UseControl);
KOVA_EXPORT void RegDC_UnlinkWithTCA(RegDC_UseControl_t *UseControl, TCA_Task *TCATask);
// Ends every claim on TCATask's use list and empties it.
KOVA_EXPORT void RegDC_CleanUp(TCA_Task *TCATask);
// Ends the claim that Cell, a cell outside the task's list and own cell (RegDC_UseAgainIn's), still keeps on
// no list, as RegDC_CleanUp ends one: true when there was one.
KOVA_EXPORT bool RegDC_CleanUpCell(RegDC_UseControl_t *Cell);

// ---- browse and scan ----
KOVA_EXPORT uint32_t RegDC_StartBrowseRun(int32_t Class);
KOVA_EXPORT uint32_t RegDC_NextBrowseRun(int32_t Class, char *Key, void *IEntry);
KOVA_EXPORT uint32_t RegDC_EndBrowseRun(int32_t Class);
typedef void (*RegDC_ScanActionFn)(const char *Key, void *IEntry, void *RequestHandle, int32_t *Continue);
KOVA_EXPORT void RegDC_Scan(int32_t Class, void *RequestHandle, RegDC_ScanActionFn IEntryScanActionFunc);

// ---- wait controls ----
// The seconds a commit's wait may last: the current transaction's dead-lock time-out, 0 for no limit.
KOVA_EXPORT int32_t RegDC_WaitTimeout(void);
// Caller holds WaitControl->Mutex, and holds it again on return: 0 when woken, REGDC_EWAIT_TIMEDOUT.
KOVA_EXPORT uint32_t RegDC_WaitCond(RegDC_WaitControl_t *WaitControl);
// One wait of RegDC_WaitCond's for at most Seconds (0 or less: no limit), for a caller that waits in slices
// and tests its own condition between them. The holder's change ends for the wait and begins again after
// it, since another holder may take the lock meanwhile: a wait on the condition by other means would go on
// changing the entry with that holder's change ended.
KOVA_EXPORT uint32_t RegDC_WaitCondFor(RegDC_WaitControl_t *WaitControl, int32_t Seconds);
// Wakes one waiter of Record's condition, if any; 0.
KOVA_EXPORT uint32_t RegDC_SetCond(void *Record);

// ---- region start ----
// Main region process, before the region record is inserted: makes every class's recovery image ready for
// the start type of IEntry (the region definition): a cold start copies each permanent file under the
// image header, an auto start keeps the images, which must exist; RD's image is written anew from IEntry.
// Returns QMV_OK; every failure halts the region (U3410).
uint32_t RegDC_InitRegionAutoStanzas(void *IEntry);
// Install of every class, 0 to 14 in order: Mode 2 (cold) or 3 (auto; XAD gets 6). Every class is called
// whatever the ones before it returned; REGDC_EINSTALL_FAILED when any callback returned non-zero, else 0.
uint32_t RegDC_Install(int32_t Mode, void *Args);
// Puts this process's own Install callback in front of the descriptor table's for Class (null: the
// table's again); the one it replaces. For tests and for classes whose owners have none built yet.
KOVA_EXPORT RegDC_InstallFn RegDC_SetInstallCallback(int32_t Class, RegDC_InstallFn Install);

// What an Install callback and its select functions are given: the groups to select (names of up to 8
// characters), whether the group and activate-on-start-up selections log each install, and their count of
// installs (stops at 0xFFFFFFFF). The caller owns it; region start passes the region's groups and zeros.
struct SelectCriteria {
    const char (*Groups)[9];
    uint16_t GroupCount;
    uint32_t LogInstalls;
    uint32_t InstalledCount;
};

// The text-field checks of a new or changed entry by its class's conversion table (name expansion, keys of
// other classes): 0 or REGDC_EINVALID_VALUE, every bad value logged.
uint32_t RegDC_CheckEntryFields(int32_t Class, const char *Key, void *NewIEntry);
// The same by the given table (null: nothing to check).
uint32_t RegDC_CheckFieldsOf(const ConvTab *Table, int32_t Class, const char *Key, void *NewIEntry);
// The attribute table of a run-time class, or null while the class has none.
const ConvTab *RegDC_ClassConvTab(int32_t Class);

// ---- dumps, statistics and self-check ----
struct InfST_Record;
struct TCA;
// The dump-table entry: mode 0 the run control, mode 1 the dumping task's use list. 0 or the first failing
// write's code.
KOVA_EXPORT uint32_t RegDC_DCDump(int32_t Mode);
// A class module's dump: mode 0 the whole class database, mode 1 the task's browse cursor of the class and,
// for a key that is not empty, that one entry. 0, a write's code, or 0x1A200008 after a bad address.
KOVA_EXPORT uint32_t RegDC_Dump(int32_t Class, int32_t Mode, const char *Key);
// The task's part: class 16 its use list, a class 0 to 14 its browse cursor; Tca null writes the class only.
KOVA_EXPORT uint32_t RegDC_TCADump(int32_t Class, TCA *Tca);
// The class database and its entries (all, or the one of Key), each handed to the class's DumpCallBack.
KOVA_EXPORT uint32_t RegDC_RCADump(int32_t Class, void *DumpArg, const char *Key);
#define QMV51_RTDB_CATEGORY 0x2CC14000u
#define REGDC_LEVEL_ITEMS 4 // entries, shared buckets, longest chain, highest high water
// The producer of category RTDB: one record of 15 items per class; Reset clears the counts once read. The
// code of the last record write.
KOVA_EXPORT uint32_t RegDC_ProduceStats(uint32_t Category, uint32_t Format, const char *Key, int32_t Reset);
// The steps of RegDC_ProduceStats for one class: eleven counts and four level items.
KOVA_EXPORT void RegDC_InitClassStats(StoRE_StatsItem *Counts, StoRE_StatsItem *Levels);
KOVA_EXPORT void RegDC_GetCalcStats(int32_t Class, int32_t Reset, StoRE_StatsItem *Counts,
                                    StoRE_StatsItem *Levels);
KOVA_EXPORT void RegDC_GetClassStats(int32_t Reset, int32_t Class, const StoRE_StatsItem *Counts,
                                     const StoRE_StatsItem *Levels, InfST_Record *Record);
// The self-check of the store: the run control's signature and every class's Introspect callback. 0, or
// 0x05200001 when a signature was wrong or a class's check failed.
KOVA_EXPORT uint32_t RegDC_DCIntrospect(int32_t Level);
// A class's walk for its Introspect callback: every signature, and its IEntryIntrospect on every entry.
// 0, 0x05200001 or a callback's code.
KOVA_EXPORT uint32_t RegDC_Introspect(int32_t Class, int32_t Level);

// ---- CURD ----
// The built-in transaction CURD: installs and removes run-time definitions for an outside client that
// converses with it through its terminal. The uninstall's code at the normal end, QMV_ABEND after A341 or
// A342.
KOVA_EXPORT uint32_t RegDC_CURD(void *, void *);
