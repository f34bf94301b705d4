// Temporary-storage queue definitions (class TSD): the run-time entry of a definition or of a queue that
// temporary storage created, the TS key, the lookup of the definition that applies to a queue, and the class
// module's members over the definition store's shared fronts (component 78).
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc_front.h"
#include "reg/dc/regdc_front_maint.h"
#include "reg/dc/regdc_rca.h"

#include <cstdint>

// The temporary-storage queue definition's run-time entry: the store's header, the key, then the attributes
// in the order of the class's attribute table, with the run-time fields that no stanza sets between them.
struct RegTS_IEntry {
    REGDC_ENTRY_HEAD(10);
    char RemoteSysId[5];
    char RemoteName[10];
    uint32_t RSLKey;
    uint32_t RecoverFlag;
    uint32_t DynamicEntry; // 1 for a queue temporary storage created at run time
    uint32_t TemplateDefined;
    RegionAddr ConvTemplate; // loaded conversion template, 0 until then
    RegionAddr DamTSPrivate; // temporary storage's block of a created queue, 0 in a definition
};
KOVA_LAYOUT_SIZE(RegTS_IEntry, 264);
// DynamicEntry: an installed definition, or an entry temporary storage inserted for a queue.
enum : uint32_t { REGTS_STATUS_TEMPLATE = 0, REGTS_STATUS_DYNAMIC = 1 };
KOVA_LAYOUT_AT(RegTS_IEntry, Key, 160);

// A TS key: the 8 positions of a queue name with blanks for NULs, a byte of fill flags (bit 8-i for a NUL at
// position i, 1 to 7) and a NUL.
#define REGTS_KEY_MAX 9

// self-check of the class: the store's walk of class TSD, re-stamped with component 78.
KOVA_EXPORT uint32_t RegTS_Introspect(int32_t Level);
// self-check of one entry: temporary storage's part, then the conversion template. 0 or the first failing
// check's code as it is.
KOVA_EXPORT uint32_t RegTS_IEntryIntrospect(const char *Key, void *IEntry, int32_t Level);
// one entry into a dump: its conversion templates, then temporary storage's block; the last code.
KOVA_EXPORT uint32_t RegTS_DumpCallBack(const char *Key, void *IEntry, void *DumpArg);
// The dump table's row of class TSD: DumpKind 0 the whole class, 1 the dumping task's uses.
KOVA_EXPORT uint32_t RegTS_Dump(int32_t DumpKind);

// The definition that applies to the queue of the TS key Key (10 bytes): the entry of the key itself, else
// the installed definition (DynamicEntry 0) with the longest key that is a prefix of the blank-filled name.
// 0 with it pinned in Mode and MatchedKey (10 bytes) set to the key that found it; REGTS_WENTRY_NOTFOUND
// with *IEntryPtr null and MatchedKey untouched; REGTS_EALLOC_FAILED so too when the store had no use cell
// for a hold of an entry it found (logged by the store, no shorter key tried). Leaves no other pin.
KOVA_EXPORT uint32_t RegTS_GetPtrRunGeneric(const char *Key, char *MatchedKey, void **IEntryPtr,
                                            int32_t Mode);
// Name to TS key and back, in place in a 10-byte buffer.
KOVA_EXPORT void RegTS_NormaliseKey(char *Key);
KOVA_EXPORT void RegTS_DenormaliseKey(char *Key);

// ---- commands (component 78) ----
struct PincaOptions;
struct TCA_Task;
// INQUIRE TSQUEUE (155): the handler's result.
KOVA_EXPORT uint32_t RegTS_ECInquire(PincaOptions *Options);
// A module code as the command's response (EIBRESP, EIBRESP2) and result; a code it does not know abends the
// task (A57A).
KOVA_EXPORT uint32_t RegTS_MapErrors(TCA_Task *Task, uint32_t Error);

// ---- run-time access (component 78): every code a member returns is the store's, re-stamped ----
REGDC_FRONT_CODES(REGTS, 78);
REGDC_DECLARE_FRONTS(RegTS)
// The module's front, for its own sources.
extern const RegDC_Front RegTS_Front;

// ---- maintenance and start-up install (component 78) ----
REGDC_MAINT_CODES(REGTS, 78);
REGDC_DECLARE_MAINT(RegTS)

// ---- statistics: the class has no items ----
REGDC_DECLARE_NO_STATS(RegTS)
