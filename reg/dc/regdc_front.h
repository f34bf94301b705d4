// The class modules' fronts of the store: every keyed class module (RegFI, RegJO, RegPR, RegTR, RegXA)
// offers the same fourteen operations, and RegRE the eleven without browse. Each is a thin typed front of the
// store's operation of the same name: it names its class, passes the caller's arguments through, re-stamps
// the store's code with the module's component and writes its own entry and exit records. The bodies are
// written once here; a module's header declares its members with REGDC_DECLARE_FRONTS and one source
// defines them with REGDC_DEFINE_FRONTS.
#pragma once

#include "reg/dc/regdc_codes.h"
#include "reg/dc/regdc_rca.h"

#include <cstdint>

// A store code as a class module returns it: a code with bits 31-23 clear (QMV_OK among them) or of kind 3
// passes unchanged; otherwise the number and kind bits stay and the component becomes Component.
constexpr uint32_t RegDC_Restamp(uint32_t Component, uint32_t Code) {
    if ((Code >> 23) == 0) return Code;
    const uint32_t kind = (Code >> 21) & 3u;
    if (kind == 3) return Code;
    return (Code & 0x1FFFFFu) | (Component << 23) | (kind << 21);
}

// The members of a front, in this order in RegDC_Front::Names.
enum : uint32_t {
    REGDC_FRONT_GETRUN = 0,
    REGDC_FRONT_GETPTRRUN,
    REGDC_FRONT_DELTARUN,
    REGDC_FRONT_DELTAUSERUN,
    REGDC_FRONT_USERUN,
    REGDC_FRONT_ENDUSERUN,
    REGDC_FRONT_EXCLUSIVEPTRRUN,
    REGDC_FRONT_DELTAIENTRY,
    REGDC_FRONT_DELTAUSEIENTRY,
    REGDC_FRONT_LOCKUSEDIENTRY,
    REGDC_FRONT_UNLOCKUSEDIENTRY,
    REGDC_FRONT_STARTBROWSERUN,
    REGDC_FRONT_NEXTBROWSERUN,
    REGDC_FRONT_ENDBROWSERUN,
    REGDC_FRONT_OPS,
};

// One class module's front: its trace and return-code component, its class, the assertion text of its
// class check and the members' own names (for their trace records).
struct RegDC_Front {
    uint16_t Component;
    int32_t Class;
    const char *ClassCheck; // "Class == REGDC_CLASS_PR", ...
    const char *Names[REGDC_FRONT_OPS];
    int32_t Keyed; // 0 for RegRE: no key argument, and the traces show none
};

// The shared bodies. Key null or "" is the empty key (RegRE passes it).
uint32_t RegDC_FrontGetRun(const RegDC_Front &f, const char *Key, void *IEntry);
uint32_t RegDC_FrontGetPtrRun(const RegDC_Front &f, const char *Key, void **IEntryPtr, int32_t Mode);
uint32_t RegDC_FrontDeltaRun(const RegDC_Front &f, const char *Key, void *Status, int32_t Mode);
uint32_t RegDC_FrontDeltaUseRun(const RegDC_Front &f, const char *Key, void *Status, int32_t Mode,
                                RegDC_UseControl_t **UsePtr);
uint32_t RegDC_FrontUseRun(const RegDC_Front &f, const char *Key, RegDC_UseControl_t **UsePtr);
uint32_t RegDC_FrontEndUseRun(const RegDC_Front &f, RegDC_UseControl_t *UsePtr);
// Key null: the module's own buffer, discarded (RegRE).
uint32_t RegDC_FrontExclusivePtrRun(const RegDC_Front &f, RegDC_UseControl_t *UsePtr, char *Key,
                                    void **IEntryPtr, int32_t Mode);
uint32_t RegDC_FrontDeltaIEntry(const RegDC_Front &f, void *IEntry, void *Status, int32_t Mode);
uint32_t RegDC_FrontDeltaUseIEntry(const RegDC_Front &f, void *IEntry, void *Status, int32_t Mode,
                                   RegDC_UseControl_t **UsePtr);
uint32_t RegDC_FrontLockUsedIEntry(const RegDC_Front &f, RegDC_UseControl_t *UsePtr);
uint32_t RegDC_FrontUnlockUsedIEntry(const RegDC_Front &f, RegDC_UseControl_t *UsePtr);
uint32_t RegDC_FrontStartBrowseRun(const RegDC_Front &f);
uint32_t RegDC_FrontNextBrowseRun(const RegDC_Front &f, char *Key, void *IEntry);
uint32_t RegDC_FrontEndBrowseRun(const RegDC_Front &f);

// The result names of a module (REGFI_WENTRY_NOTFOUND, ...): the store's codes re-stamped.
#define REGDC_FRONT_CODES(P, Component)                                                                      \
    enum : uint32_t {                                                                                        \
        P##_WENTRY_NOTFOUND = RegDC_Restamp(Component, REGDC_WENTRY_NOTFOUND),                               \
        P##_WEND_BROWSE = RegDC_Restamp(Component, REGDC_WEND_BROWSE),                                       \
        P##_WDELTA_REJECTED = RegDC_Restamp(Component, REGDC_WDELTA_REJECTED),                               \
        P##_WBROWSE_ACTIVE = RegDC_Restamp(Component, REGDC_WBROWSE_ACTIVE),                                 \
        P##_WNO_BROWSE = RegDC_Restamp(Component, REGDC_WNO_BROWSE),                                         \
        P##_EALLOC_FAILED = RegDC_Restamp(Component, REGDC_ENO_MEMORY),                                      \
        P##_EFREE_FAILED = RegDC_Restamp(Component, REGDC_EFREE_FAILED),                                     \
        P##_ENO_DATABASE = RegDC_Restamp(Component, REGDC_ENO_CLASSDB),                                      \
    }

// The six access members with a key argument (keyed modules; RegRE declares its forms without it).
#define REGDC_DECLARE_KEYED_ACCESS(P)                                                                        \
    KOVA_EXPORT uint32_t P##_GetRun(const char *Key, void *IEntry);                                          \
    KOVA_EXPORT uint32_t P##_GetPtrRun(const char *Key, void **IEntryPtr, int32_t Mode);                     \
    KOVA_EXPORT uint32_t P##_DeltaRun(const char *Key, void *Status, int32_t Mode);                          \
    KOVA_EXPORT uint32_t P##_DeltaUseRun(const char *Key, void *Status, int32_t Mode,                        \
                                         RegDC_UseControl_t **UsePtr);                                       \
    KOVA_EXPORT uint32_t P##_UseRun(const char *Key, RegDC_UseControl_t **UsePtr);                           \
    KOVA_EXPORT uint32_t P##_ExclusivePtrRun(RegDC_UseControl_t *UsePtr, char *Key, void **IEntryPtr,        \
                                             int32_t Mode);
// The members without a key argument, the same in every module.
#define REGDC_DECLARE_COMMON_ACCESS(P)                                                                       \
    KOVA_EXPORT uint32_t P##_EndUseRun(RegDC_UseControl_t *UsePtr);                                          \
    KOVA_EXPORT uint32_t P##_DeltaIEntry(void *IEntry, void *Status, int32_t Mode);                          \
    KOVA_EXPORT uint32_t P##_DeltaUseIEntry(void *IEntry, void *Status, int32_t Mode,                        \
                                            RegDC_UseControl_t **UsePtr);                                    \
    KOVA_EXPORT uint32_t P##_LockUsedIEntry(RegDC_UseControl_t *UsePtr);                                     \
    KOVA_EXPORT uint32_t P##_UnlockUsedIEntry(RegDC_UseControl_t *UsePtr);
#define REGDC_DECLARE_BROWSE(P)                                                                              \
    KOVA_EXPORT uint32_t P##_StartBrowseRun(void);                                                           \
    KOVA_EXPORT uint32_t P##_NextBrowseRun(char *Key, void *IEntry);                                         \
    KOVA_EXPORT uint32_t P##_EndBrowseRun(void);

// A keyed module's fourteen members: P_GetRun, P_GetPtrRun, P_DeltaRun, P_DeltaUseRun, P_UseRun,
// P_EndUseRun, P_ExclusivePtrRun, P_DeltaIEntry, P_DeltaUseIEntry, P_LockUsedIEntry, P_UnlockUsedIEntry,
// P_StartBrowseRun, P_NextBrowseRun, P_EndBrowseRun.
#define REGDC_DECLARE_FRONTS(P)                                                                              \
    REGDC_DECLARE_KEYED_ACCESS(P)                                                                            \
    REGDC_DECLARE_COMMON_ACCESS(P)                                                                           \
    REGDC_DECLARE_BROWSE(P)

#define REGDC_FRONT_NAMES(P)                                                                                 \
    {                                                                                                        \
#P "_GetRun", #P "_GetPtrRun", #P "_DeltaRun", #P "_DeltaUseRun", #P "_UseRun", #P "_EndUseRun",     \
            #P "_ExclusivePtrRun", #P "_DeltaIEntry", #P "_DeltaUseIEntry", #P "_LockUsedIEntry",            \
            #P "_UnlockUsedIEntry", #P "_StartBrowseRun", #P "_NextBrowseRun", #P "_EndBrowseRun"            \
    }
#define REGDC_FRONT(P, Component, ClassName, Keyed)                                                          \
    { Component, ClassName, "Class == " #ClassName, REGDC_FRONT_NAMES(P), Keyed }

#define REGDC_DEFINE_COMMON_ACCESS(P, F)                                                                     \
    KOVA_EXPORT uint32_t P##_EndUseRun(RegDC_UseControl_t *UsePtr) {                                         \
        return RegDC_FrontEndUseRun(F, UsePtr);                                                              \
    }                                                                                                        \
    KOVA_EXPORT uint32_t P##_DeltaIEntry(void *IEntry, void *Status, int32_t Mode) {                         \
        return RegDC_FrontDeltaIEntry(F, IEntry, Status, Mode);                                              \
    }                                                                                                        \
    KOVA_EXPORT uint32_t P##_DeltaUseIEntry(void *IEntry, void *Status, int32_t Mode,                        \
                                            RegDC_UseControl_t **UsePtr) {                                   \
        return RegDC_FrontDeltaUseIEntry(F, IEntry, Status, Mode, UsePtr);                                   \
    }                                                                                                        \
    KOVA_EXPORT uint32_t P##_LockUsedIEntry(RegDC_UseControl_t *UsePtr) {                                    \
        return RegDC_FrontLockUsedIEntry(F, UsePtr);                                                         \
    }                                                                                                        \
    KOVA_EXPORT uint32_t P##_UnlockUsedIEntry(RegDC_UseControl_t *UsePtr) {                                  \
        return RegDC_FrontUnlockUsedIEntry(F, UsePtr);                                                       \
    }

// Defines a keyed module's fourteen members over its front F (a RegDC_Front built with REGDC_FRONT).
#define REGDC_DEFINE_FRONTS(P, F)                                                                            \
    KOVA_EXPORT uint32_t P##_GetRun(const char *Key, void *IEntry) {                                         \
        return RegDC_FrontGetRun(F, Key, IEntry);                                                            \
    }                                                                                                        \
    KOVA_EXPORT uint32_t P##_GetPtrRun(const char *Key, void **IEntryPtr, int32_t Mode) {                    \
        return RegDC_FrontGetPtrRun(F, Key, IEntryPtr, Mode);                                                \
    }                                                                                                        \
    KOVA_EXPORT uint32_t P##_DeltaRun(const char *Key, void *Status, int32_t Mode) {                         \
        return RegDC_FrontDeltaRun(F, Key, Status, Mode);                                                    \
    }                                                                                                        \
    KOVA_EXPORT uint32_t P##_DeltaUseRun(const char *Key, void *Status, int32_t Mode,                        \
                                         RegDC_UseControl_t **UsePtr) {                                      \
        return RegDC_FrontDeltaUseRun(F, Key, Status, Mode, UsePtr);                                         \
    }                                                                                                        \
    KOVA_EXPORT uint32_t P##_UseRun(const char *Key, RegDC_UseControl_t **UsePtr) {                          \
        return RegDC_FrontUseRun(F, Key, UsePtr);                                                            \
    }                                                                                                        \
    KOVA_EXPORT uint32_t P##_ExclusivePtrRun(RegDC_UseControl_t *UsePtr, char *Key, void **IEntryPtr,        \
                                             int32_t Mode) {                                                 \
        return RegDC_FrontExclusivePtrRun(F, UsePtr, Key, IEntryPtr, Mode);                                  \
    }                                                                                                        \
    REGDC_DEFINE_COMMON_ACCESS(P, F)                                                                         \
    KOVA_EXPORT uint32_t P##_StartBrowseRun(void) {                                                          \
        return RegDC_FrontStartBrowseRun(F);                                                                 \
    }                                                                                                        \
    KOVA_EXPORT uint32_t P##_NextBrowseRun(char *Key, void *IEntry) {                                        \
        return RegDC_FrontNextBrowseRun(F, Key, IEntry);                                                     \
    }                                                                                                        \
    KOVA_EXPORT uint32_t P##_EndBrowseRun(void) {                                                            \
        return RegDC_FrontEndBrowseRun(F);                                                                   \
    }

// ---- a class in dumps and in the region's self-check ----
// The class's dump-table routine: RegDC_Dump of Class with the empty key (DumpKind 0 the whole class, 1 the
// dumping task's part); the store's code as it is, no trace record.
uint32_t RegDC_FrontDump(int32_t Class, int32_t DumpKind);
// The dump-table routine of a class that can be a task's principal facility (connections, terminals): kind 1
// the task's part and, when the task's principal facility is an entry of Class, that entry; any other kind
// the whole class. RegDC_Dump's code, no trace record.
uint32_t RegDC_FrontDumpFacility(int32_t Class, int32_t DumpKind);
// The class's Introspect slot: RegDC_Introspect of Class at Level, re-stamped with Component; entry record
// "(%d)" under Component with the member's name.
uint32_t RegDC_FrontIntrospect(uint16_t Component, int32_t Class, const char *Name, int32_t Level);
// Defines P_Dump and P_Introspect of a class module.
#define REGDC_DEFINE_DIAG(P, Component, ClassNumber)                                                         \
    KOVA_EXPORT uint32_t P##_Dump(int32_t DumpKind) {                                                        \
        return RegDC_FrontDump(ClassNumber, DumpKind);                                                       \
    }                                                                                                        \
    KOVA_EXPORT uint32_t P##_Introspect(int32_t Level) {                                                     \
        return RegDC_FrontIntrospect(Component, ClassNumber, #P "_Introspect", Level);                       \
    }

// Defines P_DumpCallBack and P_IEntryIntrospect of a class whose entries keep function shipping's conversion
// templates and debugger attach's debug block (programs, transactions). The debug block is dumped whatever
// the template dump answered. The defining source includes com/fs/comfs.h, pin/db/pindb.h and inf/tr/inftr.h.
#define REGDC_DEFINE_SHIPPED_DIAG(P, Component, ClassNumber)                                                 \
    KOVA_EXPORT uint32_t P##_DumpCallBack(const char *Key, void *IEntry, void *) {                           \
        ComFS_FSCVDump(Key, IEntry, ClassNumber);                                                            \
        return PinDB_RegPrivateDump(Key, IEntry, ClassNumber);                                               \
    }                                                                                                        \
    KOVA_EXPORT uint32_t P##_IEntryIntrospect(const char *Key, void *IEntry, int32_t Level) {                \
        INFTR_ENTRY(Component, "(%d)", Level);                                                               \
        INFTR_RETURN_RC(ComFS_FSCVIntrospect(Key, IEntry, Level, ClassNumber));                              \
    }

// ---- run-time installs and removals of one class (CURD's handlers) ----
// P_InsertRun (key, entry image) and P_DeleteRun (key): 0 or the module's return code.
#define REGDC_DECLARE_RUN_CHANGES(P)                                                                         \
    KOVA_EXPORT uint32_t P##_InsertRun(const char *Key, void *IEntry);                                       \
    KOVA_EXPORT uint32_t P##_DeleteRun(const char *Key);

// ---- definition statistics ----
struct InfST_Record;

// One statistics item of a class: identifier, label message id, keep-at-reset flag.
struct RegDC_StatDef {
    uint32_t Id;
    uint32_t Label;
    uint32_t Keep;
};

// A class's statistics: its front, where its items lie in an entry (consecutive StoRE_StatsItem words), the
// items in order, and the members' own names (InitStats, ProdStats, ProduceStats).
struct RegDC_StatsFront {
    const RegDC_Front *Front;
    uint32_t ItemsOffset;
    uint32_t ItemCount;
    const RegDC_StatDef *Items;
    const char *Names[3];
};

// Sets up the items of a new entry: identifiers, labels, keep flags and values of 0.
void RegDC_FrontInitStats(const RegDC_StatsFront &s, void *IEntry);
// Copies the items into Record; with OutputType not 0, clears the values whose keep flag is 0.
void RegDC_FrontProdStats(const RegDC_StatsFront &s, uint32_t OutputType, void *IEntry, InfST_Record *Record);
// The producer of the class's category: one record per definition (Format 1, "NONE" when there is none) or
// for Key (Format 2), each item read and reset under the entry's hold. 0, the writer's code,
// INFST_ESTART_BROWSE or INFST_WNOT_INSTALLED. A summary format, Format 2 without a key or an unknown
// OutputType abend the task (A57A).
uint32_t RegDC_FrontProduceStats(const RegDC_StatsFront &s, uint32_t Title, uint32_t Format, const char *Key,
                                 uint32_t OutputType);

#define REGDC_STATS_NAMES(P)                                                                                 \
    { #P "_InitStats", #P "_ProdStats", #P "_ProduceStats" }
#define REGDC_DECLARE_STATS(P)                                                                               \
    KOVA_EXPORT void P##_InitStats(void *IEntry);                                                            \
    KOVA_EXPORT void P##_ProdStats(uint32_t OutputType, void *IEntry, InfST_Record *Record);                 \
    KOVA_EXPORT uint32_t P##_ProduceStats(uint32_t Title, uint32_t Format, const char *Key,                  \
                                          uint32_t OutputType);
#define REGDC_DEFINE_STATS(P, S)                                                                             \
    KOVA_EXPORT void P##_InitStats(void *IEntry) {                                                           \
        RegDC_FrontInitStats(S, IEntry);                                                                     \
    }                                                                                                        \
    KOVA_EXPORT void P##_ProdStats(uint32_t OutputType, void *IEntry, InfST_Record *Record) {                \
        RegDC_FrontProdStats(S, OutputType, IEntry, Record);                                                 \
    }                                                                                                        \
    KOVA_EXPORT uint32_t P##_ProduceStats(uint32_t Title, uint32_t Format, const char *Key,                  \
                                          uint32_t OutputType) {                                             \
        return RegDC_FrontProduceStats(S, Title, Format, Key, OutputType);                                   \
    }
// The classes without items (RD, MD, XAD) carry the two item routines as empty operations.
#define REGDC_DECLARE_NO_STATS(P)                                                                            \
    KOVA_EXPORT void P##_InitStats(void *IEntry);                                                            \
    KOVA_EXPORT void P##_ProdStats(uint32_t OutputType, void *IEntry, InfST_Record *Record);
#define REGDC_DEFINE_NO_STATS(P)                                                                             \
    KOVA_EXPORT void P##_InitStats(void *) {}                                                                \
    KOVA_EXPORT void P##_ProdStats(uint32_t, void *, InfST_Record *) {}
