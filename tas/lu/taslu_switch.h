// The file-control switch: the table of 50 operations that a switch library's entry "kovaswld" returns,
// in slot order (0-43 the operation names in alphabetical order, then 44-49). Each operation takes its
// stated number of argument words (native words: handles and buffers are addresses) and returns a 32-bit
// result. The table lives in the switch library; the region never frees or copies it.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// X(name, argument count, slot) for every operation, in slot order.
#define TASLU_SWITCH_OPERATIONS(X)                                                                           \
    X(AppServExit, 0, 0)                                                                                     \
    X(BatchUpdateByKey, 5, 1)                                                                                \
    X(BatchWriteByKey, 3, 2)                                                                                 \
    X(CloseMasterHandle, 1, 3)                                                                               \
    X(Delete, 1, 4)                                                                                          \
    X(DeleteByKey, 3, 5)                                                                                     \
    X(DeleteByRRN, 2, 6)                                                                                     \
    X(DeleteGeneric, 4, 7)                                                                                   \
    X(DeleteRange, 5, 8)                                                                                     \
    X(Dump, 1, 9)                                                                                            \
    X(DupHandle, 3, 10)                                                                                      \
    X(EndBatch, 1, 11)                                                                                       \
    X(EndBrowse, 1, 12)                                                                                      \
    X(EventHandler, 2, 13)                                                                                   \
    X(FreeHandle, 1, 14)                                                                                     \
    X(GetHandleByName, 13, 15)                                                                               \
    X(Initialise, 0, 16)                                                                                     \
    X(InitialiseFileByName, 2, 17)                                                                           \
    X(Introspect, 1, 18)                                                                                     \
    X(KeyCompare, 8, 19)                                                                                     \
    X(ReadByKey, 8, 20)                                                                                      \
    X(ReadByRBA, 6, 21)                                                                                      \
    X(ReadByRRN, 6, 22)                                                                                      \
    X(ReadGeneric, 8, 23)                                                                                    \
    X(ReadNext, 6, 24)                                                                                       \
    X(ReadPrevious, 6, 25)                                                                                   \
    X(Rewrite, 3, 26)                                                                                        \
    X(SetBrowseByKey, 5, 27)                                                                                 \
    X(SetBrowseByRBA, 3, 28)                                                                                 \
    X(SetBrowseByRRN, 4, 29)                                                                                 \
    X(SetBrowseFirst, 2, 30)                                                                                 \
    X(SetBrowseGeneric, 5, 31)                                                                               \
    X(SetBrowseLast, 2, 32)                                                                                  \
    X(SetEndOfRange, 4, 33)                                                                                  \
    X(Shutdown, 0, 34)                                                                                       \
    X(StartBatch, 0, 35)                                                                                     \
    X(TaskExit, 1, 36)                                                                                       \
    X(TaskInit, 1, 37)                                                                                       \
    X(Unlock, 1, 38)                                                                                         \
    X(UnlockAtSyncpoint, 1, 39)                                                                              \
    X(UpdateByKey, 5, 40)                                                                                    \
    X(WriteByKey, 5, 41)                                                                                     \
    X(WriteByRBA, 5, 42)                                                                                     \
    X(WriteByRRN, 5, 43)                                                                                     \
    X(ReleaseMassInsert, 1, 44)                                                                              \
    X(SSTStart, 0, 45)                                                                                       \
    X(SSTCommit, 0, 46)                                                                                      \
    X(SSTAbort, 0, 47)                                                                                       \
    X(DumpState, 0, 48)                                                                                      \
    X(CleanUpProcess, 1, 49)

#define TASLU_SW_ARGS_0 void
#define TASLU_SW_ARGS_1 uintptr_t
#define TASLU_SW_ARGS_2 uintptr_t, uintptr_t
#define TASLU_SW_ARGS_3 uintptr_t, uintptr_t, uintptr_t
#define TASLU_SW_ARGS_4 uintptr_t, uintptr_t, uintptr_t, uintptr_t
#define TASLU_SW_ARGS_5 uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t
#define TASLU_SW_ARGS_6 uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t
#define TASLU_SW_ARGS_8 uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t
#define TASLU_SW_ARGS_13                                                                                     \
    uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,       \
        uintptr_t, uintptr_t, uintptr_t, uintptr_t

struct TasLU_SwitchTable {
#define TASLU_SW_FIELD(name, count, slot) uint32_t (*name)(TASLU_SW_ARGS_##count);
    TASLU_SWITCH_OPERATIONS(TASLU_SW_FIELD)
#undef TASLU_SW_FIELD
};
static_assert(sizeof(TasLU_SwitchTable) == 50 * sizeof(void *), "the switch table has 50 slots");
#define TASLU_SW_SLOT_CHECK(name, count, slot)                                                               \
    static_assert(offsetof(TasLU_SwitchTable, name) == (slot) * sizeof(void *), #name " lies in its slot");
TASLU_SWITCH_OPERATIONS(TASLU_SW_SLOT_CHECK)
#undef TASLU_SW_SLOT_CHECK

// The entry of a switch library.
typedef const TasLU_SwitchTable *(*TasLU_SwitchLoader)(void);

// This process's switch table, or null before the first load.
KOVA_EXTERN_DATA const TasLU_SwitchTable *FSSwitchTable;

// Loads the switch library of the region's FileSystemType ("kovaswjorv.so", "kovaswqolm.so",
// "kovaswora.so", found as a program entity) and keeps the table its "kovaswld" returns. A missing file, a
// library or entry that cannot be loaded, or a null table ends the calling task with the abend of its kind
// (U1684/U1682, U1683/U1681, U1687/U1686); FSSwitchTable keeps its value then.
KOVA_EXPORT void TasLU_LoadFSSwitch(void);
