// The specific lists that task control hands to the task-end exit (15, "UE014015") and the dynamic
// transaction routing exit (25, "UE014025"), after program control's standard header: the exit programs'
// interface (kova_ue.h), pinned here byte for byte.
#pragma once

#include "base/kovabase.h"
#include "tas/pr/kova_ue.h"

#include <cstdint>

using TasTA_TaskEndList = KovaUE_TaskEnd;
KOVA_LAYOUT_SIZE(TasTA_TaskEndList, 8);

// Functions of the routing area.
enum : uint32_t {
    TASTA_DTR_SELECT = KOVAUE_DTR_SELECT,
    TASTA_DTR_SELECT_ERROR = KOVAUE_DTR_SELECT_ERROR,
    TASTA_DTR_SELECTED = KOVAUE_DTR_SELECTED,
    TASTA_DTR_ABENDED = KOVAUE_DTR_ABENDED,
};

using TasTA_DTRArea = KovaUE_DynamicRouting;
KOVA_LAYOUT_SIZE(TasTA_DTRArea, 228);
KOVA_LAYOUT_AT(TasTA_DTRArea, SysId, 10);
KOVA_LAYOUT_AT(TasTA_DTRArea, TCTUA, 16);
KOVA_LAYOUT_AT(TasTA_DTRArea, CWA, 24);
KOVA_LAYOUT_AT(TasTA_DTRArea, LocalSysId, 30);
KOVA_LAYOUT_AT(TasTA_DTRArea, LocalLUName, 35);
KOVA_LAYOUT_AT(TasTA_DTRArea, TaskEndOption, 44);
KOVA_LAYOUT_AT(TasTA_DTRArea, ErrorReason, 52);
KOVA_LAYOUT_AT(TasTA_DTRArea, RemoteTran, 56);
KOVA_LAYOUT_AT(TasTA_DTRArea, Program, 61);
KOVA_LAYOUT_AT(TasTA_DTRArea, AbendCode, 70);
KOVA_LAYOUT_AT(TasTA_DTRArea, UserArea, 76);
KOVA_LAYOUT_AT(TasTA_DTRArea, CommArea, 84);
KOVA_LAYOUT_AT(TasTA_DTRArea, UserAreaData, 92);

// Exit indexes of program control's exit table that task control calls.
enum : uint32_t {
    TASTA_EXIT_TASKEND = 0, // exit 15
    TASTA_EXIT_DTR = 2,     // exit 25
};

// The task-end function registered at task start when the task-end exit is available: calls it with
// abnormal 1 when normal is 0.
KOVA_EXPORT void TasTA_TaskEnd_GLUE(uint32_t normal);
// The routing exit's selection call (invokedBefore 0 on the task's first call): QMV_OK with the choices in
// DTRArea, QMV_ABEND (abend code stored) or QMV_CONDITION (the transaction does not run).
KOVA_EXPORT uint32_t TasTA_DTR_GLUE(int32_t invokedBefore);
// The routing exit's task-end call, registered when the exit asked for it.
KOVA_EXPORT void TasTA_DTR_TaskEnd(uint32_t normal);
