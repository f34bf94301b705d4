// The specific lists that task control hands to the task-end exit (15, "UE014015") and the dynamic
// transaction routing exit (25, "UE014025"), after program control's standard header: an interface with
// user programs, laid out byte for byte. Every pointer in them is a 32-bit word (task storage and region
// memory lie below 4 GiB).
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct TasTA_TaskEndList {
    uint16_t Version; // 1
    uint8_t Reserved_2[2];
    uint32_t Abnormal; // 1 when the task was torn down
};
KOVA_LAYOUT_SIZE(TasTA_TaskEndList, 8);

// Functions of the routing area.
enum : uint32_t {
    TASTA_DTR_SELECT = 0,
    TASTA_DTR_SELECT_ERROR = 1,
    TASTA_DTR_SELECTED = 2,
    TASTA_DTR_ABENDED = 4,
};

struct TasTA_DTRArea {
    uint16_t Version; // 2
    uint8_t Reserved_2[2];
    uint32_t Function; // TASTA_DTR_*
    uint16_t Invocations;
    char SysId[5];
    uint8_t Reserved_15;
    uint32_t TCTUA;
    uint16_t TCTUALength;
    uint8_t Reserved_22[2];
    uint32_t CWA;
    uint16_t CWALength;
    char LocalSysId[5];
    char LocalLUName[9];
    uint32_t TaskEndOption; // 0: call again at task end
    uint32_t RetryOption;   // 0: call again after a route selection error
    uint32_t ErrorReason;   // 3 no error
    char RemoteTran[5];
    char Program[9];
    char AbendCode[6];
    uint32_t UserArea; // address of UserAreaBytes
    uint16_t UserAreaLength;
    uint8_t Reserved_82[2];
    uint32_t CommArea;
    uint16_t CommAreaLength;
    uint8_t Reserved_90[2];
    uint8_t UserAreaBytes[128];
    uint8_t Reserved_220[8]; // the block is 228 bytes; nothing is written here
};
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
KOVA_LAYOUT_AT(TasTA_DTRArea, UserAreaBytes, 92);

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
