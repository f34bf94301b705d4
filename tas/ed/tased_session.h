// The diagnostic session of one task: its record, the process's phase-function table, set-up and end.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/ed/tased_marker.h"

#include <cstdint>
#include <string>

struct PincaOptions;
struct TCA_Task;
struct TerBM_MapSet;

// A value shown on a window: its label, value, connector and address fields, the value (a native address:
// command arguments may lie above 4 GiB, and only the session's own process reads it), its current and
// base display types and its size.
struct TasED_EDFField {
    uint32_t Handles[4];
    uint32_t ValueWords[2]; // the value's address, low word first (4-byte aligned in the session)
    uint8_t Type;
    uint8_t BaseType;
    uint16_t Length;
    uint32_t Reserved;
    void *value() const {
        return reinterpret_cast<void *>(uintptr_t(ValueWords[0]) | uintptr_t(ValueWords[1]) << 32);
    }
    void setValue(const void *p) {
        ValueWords[0] = uint32_t(reinterpret_cast<uintptr_t>(p));
        ValueWords[1] = uint32_t(reinterpret_cast<uintptr_t>(p) >> 32);
    }
};
KOVA_LAYOUT_SIZE(TasED_EDFField, 32);

// One per task with a session, in region storage (component 19). Bytes 2-37 are the settings a marker keeps
// between sessions. Window handles and the command-argument pointer are task-private (below 4 GiB);
// Options may lie on a thread stack, so its native form stays in the process (TasED_CurrentOptions).
struct TasED_TCA {
    uint8_t Flags; // TASED_FLAG_*
    uint8_t Reserved_1;
    int16_t StopCommandGroup;
    uint32_t StopResp;
    uint16_t StopLine;
    uint8_t StopFlags;
    char StopCommandText[14];
    char StopRespText[13];
    uint8_t Reserved_38[2];
    int32_t Position;
    uint16_t StatementId;
    uint8_t Reserved_46[2];
    int32_t StorageKind;
    uint32_t Options; // the low 32 bits of the intercepted command's PincaOptions, for dumps
    RegionAddr CmdDataPtr;
    uint8_t EIBImage[92];
    RegionAddr GTILink;
    int32_t IsTerminal;
    char ResourceName[5];
    char DisplayTermId[5];
    uint8_t Reserved_170[2];
    RegionAddr DisplayTerminal; // the use of the display terminal's definition
    RegionAddr ResourceUse;     // the use of the marked terminal's or connection's definition
    RegionAddr WindowSet;
    struct {
        uint8_t WriteCommand;
        uint8_t WCC;
        uint16_t Cursor;
        uint32_t Options;
    } DisplayControl;
    uint32_t HeaderWindow[2];
    uint32_t StatusWindow[2];
    uint32_t LineWindow[7];
    uint32_t MessageWindow[5];
    uint32_t PendingMessage;
    uint32_t PFWindow[14];
    uint32_t EIBWindow[2];
    TasED_EDFField EIBFields[30]; // the COMMAREA line, then the 29 EIB fields
    uint32_t CommandWindows[8];
    uint16_t ArgumentCount;
    uint16_t CommandScroll;
    TasED_EDFField CommandFields[570];
    uint32_t WSWindow[4];
    uint32_t WSRows[16][7];
    uint32_t ConditionWindow[8];
};
KOVA_LAYOUT_AT(TasED_TCA, StopCommandGroup, 2);
KOVA_LAYOUT_AT(TasED_TCA, StopResp, 4);
KOVA_LAYOUT_AT(TasED_TCA, StopLine, 8);
KOVA_LAYOUT_AT(TasED_TCA, StopFlags, 10);
KOVA_LAYOUT_AT(TasED_TCA, StopCommandText, 11);
KOVA_LAYOUT_AT(TasED_TCA, StopRespText, 25);
KOVA_LAYOUT_AT(TasED_TCA, Position, 40);
// The field records carry a native value pointer, so the record is larger than a 32-bit layout would be.
KOVA_LAYOUT_SIZE(TasED_TCA, 20056);

// The screen texts of one locale, read from the catalogue once per region: Text[n] is screen text n (slot 0
// unused), each a region block of its own, its one string directive (if any) kept as "%1$s".
struct TasED_GTI_Link {
    RegionPtr<TasED_GTI_Link> Next;
    RegionPtr<char> Locale;
    RegionPtr<char> Text[92];
};
KOVA_LAYOUT_SIZE(TasED_GTI_Link, 376);
enum : uint32_t { TASED_GTI_NULL = 0, TASED_GTI_INDEX_MAX = 91 };

// The facility's region anchor (RCA.TasED_RCA): the list of screen-text links and its lock.
struct TasED_RCA {
    SupPR_Mutex Mutex;
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV1901M");
    RegionPtr<TasED_GTI_Link> GTIList;
};
KOVA_LAYOUT_SIZE(TasED_RCA, 64);

// The region's anchor, made by the first caller of the region (two processes racing make one).
KOVA_EXPORT TasED_RCA *TasED_GetRCA();
// The screen texts of the process's current locale, read on first use: never null (a text that cannot be
// read abends the task).
KOVA_EXPORT TasED_GTI_Link *TasED_GetGTI_Link();
// Screen text n (1-91) of session's locale, with insert in its string directive when it has one.
KOVA_EXPORT std::string TasED_Text(const TasED_TCA *session, uint32_t n, const char *insert = nullptr);

// The phase screens, in slot order: 0 ProgInit, 1 Command before, 2 Command after, 3 AbendOccurred,
// 4 TaskTermination, 5 AbTaskTermination, 6 ProgTermination, 7 WS, 8 EIB, 9 DispOnConditions. Each returns
// 0 (done), 1 (back to the position's screen), 2 WS, 3 EIB, 4 stop conditions, else the same screen again.
typedef int32_t (*TasED_PhaseFunction)(TCA_Task *task);
struct TasED_TCAPerm {
    uint32_t PhaseFunctions[10]; // function tokens
};
KOVA_LAYOUT_SIZE(TasED_TCAPerm, 40);

// The session of the running task, the process's phase table, and the display terminal the task has
// attached (null when none): words of the task control area's diagnostic reserve.
KOVA_EXPORT TasED_TCA *TasED_Session();
KOVA_EXPORT void TasED_SetSession(TasED_TCA *session);
KOVA_EXPORT TasED_TCAPerm *TasED_Perm();
KOVA_EXPORT void TasED_SetPerm(TasED_TCAPerm *perm);
KOVA_EXPORT void *TasED_AttachedDisplay();
// The PincaOptions of the command at the current intercept (null at the other positions).
KOVA_EXPORT PincaOptions *TasED_CurrentOptions();
KOVA_EXPORT void TasED_SetAttachedDisplay(void *use);

// Results of TasED_Attach and TasED_Detach.
enum : uint32_t {
    TASED_ATTACH_FAILED = 0x09A00008u,
    TASED_REPLY_FAILED = 0x09A00009u,
    TASED_REPLY_REFUSED = 0x09A0000Au,
    TASED_ALLOCATE_FAILED = 0x09A00005u,
    TASED_FREE_FAILED = 0x09A00006u,
};
KOVA_EXPORT uint32_t TasED_Attach(void *displayTerminal, const char *displayTermId);
KOVA_EXPORT uint32_t TasED_Detach(void *displayTerminal, const char *displayTermId);

// Builds the session of the running task from marker: no session afterwards when refused or failed.
KOVA_EXPORT void TasED_Setup(TasED_IEntry *marker, int32_t isTerminal);
// Ends the task's session in order (attached: the display terminal is attached now).
KOVA_EXPORT void TasED_TidyUp(uint32_t attached);
// Tears the task's session down after a failure; principalUse: the use of the marked definition or null.
KOVA_EXPORT void TasED_CleanUp(void *principalUse);
// The task-end function set-up registers: releases what a session still holds when the task ends.
KOVA_EXPORT void TasED_TaskExit(uint32_t argument);
// Frees the session records of the task and its process and clears their words.
KOVA_EXPORT void TasED_TidyTCAData();
// The window set's storage callbacks.
KOVA_EXPORT uint32_t TasED_Allocate(uint32_t size, void **block);
KOVA_EXPORT uint32_t TasED_Free(void *block);

KOVA_EXPORT int32_t TasED_ProgInit(TCA_Task *task);
KOVA_EXPORT int32_t TasED_Command(TCA_Task *task);
KOVA_EXPORT int32_t TasED_AbendOccurred(TCA_Task *task);
KOVA_EXPORT int32_t TasED_TaskTermination(TCA_Task *task);
KOVA_EXPORT int32_t TasED_AbTaskTermination(TCA_Task *task);
KOVA_EXPORT int32_t TasED_ProgTermination(TCA_Task *task);
KOVA_EXPORT int32_t TasED_WS(TCA_Task *task);
KOVA_EXPORT int32_t TasED_EIB(TCA_Task *task);
KOVA_EXPORT int32_t TasED_DispOnConditions(TCA_Task *task);
