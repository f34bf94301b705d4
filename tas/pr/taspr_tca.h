// Program control's words in the task control area, apart from the rest of program control so that the task
// control area's layout can hold them: the task's level chain, its abend state and its user-exit area.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"

#include <cstdint>

struct TasPR_ProgramLevel;
struct RegDC_UseControl_t;

// What ended the program that ran last in the task.
enum : int32_t {
    TASPR_ABENDSTATE_NONE = 0,
    TASPR_ABENDSTATE_CANCEL = 1,    // an abend with CANCEL
    TASPR_ABENDSTATE_ABEND = 2,     // an abend
    TASPR_ABENDSTATE_CONDITION = 3, // a condition while a program was started
};

// Cleared together by the task-end clean-up (and with the rest of TCA_Task at task end).
struct TCA_TasPR {
    RegionPtr<TasPR_ProgramLevel> CurrentLevel;
    int32_t AbendState;  // TASPR_ABENDSTATE_*
    int32_t AbendDumped; // the abend took its transaction dump
    int32_t AbendNoDump; // the abend takes none
    RegionPtr<RegDC_UseControl_t> RemoteUsePtr;
    int32_t LocalSysIdNamed; // a LINK that named the local system is being started
    uint16_t LevelCount;
    int16_t InputMsgLevel; // -1: INPUTMSG data of no level
    RegionAddr ExitArea;   // the task's 192-byte user-exit area (task storage)
};
KOVA_LAYOUT_SIZE(TCA_TasPR, 32);

// Where the current program's name stands in a level block (pinned in taspr.h).
#define TASPR_LEVEL_PROGNAME 52

// The per-process user-exit table, at the head of the program-control reserve of the task control area's
// per-process part. The entry addresses and library handles are process-local (a table indexed by slot);
// these words say which slots are usable here and which loaded a library of their own.
struct TasPR_ExitProcessTable {
    uint32_t Loaded[11];     // 1: the slot's entry is usable in this process
    uint32_t OwnLibrary[11]; // 1: the slot loaded its library; 0 when a lower slot with its path did
};
KOVA_LAYOUT_SIZE(TasPR_ExitProcessTable, 88);

// Program control's words at the head of that reserve: the user-exit table, then the count of changes of
// the task's level chain. Only the task's thread changes the chain, and it keeps the count odd while it
// changes CurrentLevel and LevelCount; another process reads the chain while the count stays even and the
// same, and reads it again when it moved. Then the level cell that the process keeps off the chain for its
// next level (a cell of the level pool, its eye-catcher cleared), so that the end of the process, or the
// clean-up after it died, gives it back; 0 for none.
struct TasPR_ProcessWords {
    TasPR_ExitProcessTable Exits;
    uint32_t LevelChanges;
    uint32_t KeptLevel; // its region word
};
KOVA_LAYOUT_SIZE(TasPR_ProcessWords, 96);
