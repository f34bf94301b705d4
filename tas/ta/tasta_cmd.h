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
        int16_t Branch;  // Kind 0: the action value (the Part's Label)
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
// mode 2 deactivates the level's abend handling after a label took the abend. 0 when done.
KOVA_EXPORT uint32_t TasCO_IHandleAbend(int32_t mode, TasCO_Action *action);
// The task's CPU-limit check, while armed (CPUCheckOn): QMV_OK, or QMV_ABEND when the limit is passed.
KOVA_EXPORT uint32_t TasTA_CPUCheck(void);

struct PincaOptions;
// ADDRESS: stores into each listed pointer variable the address of its area (CWA, EIB, TCTUA, TWA,
// COMMAREA), 0xFF000000 for an area that does not exist. QMV_OK; an option ADDRESS does not have, or a task
// without an EIB, abends the task (A57A).
KOVA_EXPORT uint32_t TasTA_Address(PincaOptions *options);
