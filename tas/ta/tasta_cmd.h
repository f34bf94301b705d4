// Task control's services to the command dispatcher: the HANDLE CONDITION, HANDLE AID and HANDLE ABEND
// lookups of the current program level and the CPU-limit check.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The action a lookup found: Kind 1 = an abend-exit program, else a label or the default; Branch 0 (none or
// ignored), 1 (the level abends) or a label number.
struct TasCO_Action {
    int32_t Kind;
    union {
        int16_t Branch;  // Kind 0: the action value (the handler's label)
        char Program[9]; // Kind 1: the exit program's name
    };
};
enum : int32_t {
    TASCO_LOOKUP_ABEND = 0,
    TASCO_LOOKUP_AID = 1,
    TASCO_LOOKUP_CONDITION = 2,
};
// Looks up what the level does for an abend (kind 0), an attention identifier (1, value: EIBAID) or a
// condition (2, value: EIBRESP). Conditions and abends: QMV_ABEND when no handler exists (the default
// action, its abend code stored), else 0. AIDs: 0.
KOVA_EXPORT uint32_t TasCO_Lookup(int32_t kind, uint32_t value, TasCO_Action *action);
// Changes the abend exit of the current action table: SET sets it from action (a program must be a local,
// enabled program: else TASCO_RC_NOT_EXIT after message 0x04407021, the exit unchanged), RESET makes the
// stored exit active again, CANCEL makes it inactive (the dispatcher and program control, before they take
// an exit). QMV_OK; another mode abends the task.
enum : int32_t {
    TASCO_HANDLEABEND_SET = 0,
    TASCO_HANDLEABEND_RESET = 1,
    TASCO_HANDLEABEND_CANCEL = 2,
};
KOVA_EXPORT uint32_t TasCO_IHandleAbend(int32_t mode, TasCO_Action *action);
enum : uint32_t { TASCO_RC_NOT_EXIT = 0x8A00002u };
// The task's CPU-limit check, while armed (CPUCheckOn): QMV_OK, or QMV_ABEND when the limit is passed.
KOVA_EXPORT uint32_t TasTA_CPUCheck(void);

struct PincaOptions;
// Sets EIBRESP (and EIBRESP2 when resp2 is not negative) in the issuing task's EIB, which must exist (A57A
// otherwise); returns QMV_CONDITION.
KOVA_EXPORT uint32_t TasTA_RaiseCondition(uint32_t resp, int64_t resp2 = -1);
// ADDRESS: stores into each listed pointer variable the address of its area (CWA, EIB, TCTUA, TWA,
// COMMAREA), 0xFF000000 for an area that does not exist. QMV_OK; an option ADDRESS does not have, or a task
// without an EIB, abends the task (A57A).
KOVA_EXPORT uint32_t TasTA_Address(PincaOptions *options);

// SET TASK (priority, purge request to another task's process), CHANGE TASK (own priority) and SUSPEND
// (one yield): QMV_OK, or QMV_CONDITION with INVREQ or TASKIDERR and EIBRESP2.
KOVA_EXPORT uint32_t TasTA_SetTask(PincaOptions *opts);
KOVA_EXPORT uint32_t TasTA_ChangeTask(PincaOptions *opts);
KOVA_EXPORT uint32_t TasTA_Suspend(PincaOptions *opts);

// Binary transaction ids: replaces a partner's name in tran (at least 5 bytes) by the system transaction's
// id (group 0: one control character, group 1: its escaped text); 1 when replaced, else 0. The inverse
// turns "CSMn" back into the name.
KOVA_EXPORT int32_t TasTA_MapBinaryTran(char *tran, int32_t group);
KOVA_EXPORT int32_t TasTA_InverseMapBinaryTran(char *tran, int32_t group);

// INQUIRE TASK (function 43): TASKIDERR for a task number that no work item carries. INQUIRE TASK LIST
// (44): QMV_OK; the lists live in the task's storage until its next INQUIRE TASK LIST.
KOVA_EXPORT uint32_t TasTA_InquireTask(PincaOptions *opts);
KOVA_EXPORT uint32_t TasTA_ListTask(PincaOptions *opts);
// Grows the task-private block *MemPtrPtr to (*Units + 10) units of UnitSize bytes and adds 10 to *Units;
// PtrPtr, when given, receives the block's (possibly new) address too. A failure abends the task (A57A).
KOVA_EXPORT void TasTA_GrowStorage(void **MemPtrPtr, uint16_t *Units, uint32_t UnitSize, void **PtrPtr);

// ASSIGN (function 5): answers every option; QMV_CONDITION with INVREQ when any had no value for the task
// (TasTA_DoAssign gives the same result without setting EIBRESP).
KOVA_EXPORT uint32_t TasTA_Assign(PincaOptions *opts);
KOVA_EXPORT uint32_t TasTA_DoAssign(PincaOptions *opts);
