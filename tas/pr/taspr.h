// Program control: the services the definition store calls, as class callbacks. Their owner's module is not
// built yet; its bodies say so and fail with TASPR_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The owner's failure while it is not built.
#define TASPR_ENOT_BUILT 0x07A001FFu

// ProcessInsert: 0 accepts the new entry.
KOVA_EXPORT uint32_t TasPR_RDOAddProgram(const char *Key, void *IEntry);

// Whether the user exit of slot (TasPR_GLUE_EIMap's slot index) is enabled for the region, loaded in this
// process and the current task has its exit header buffer: 1 or 0.
KOVA_EXPORT int32_t TasPR_GLUEExitReady(uint32_t slot);

// ---- program levels of a task ----
enum : uint32_t {
    TASPR_RC_IABEND_CANCEL = 0x7800002u, // the level ended with IABEND CANCEL
    TASPR_RC_NO_STORAGE = 0x7A00001u,
    TASPR_RC_NOT_AUTHORISED = 0x7A00002u,
    TASPR_RC_INVALID_PROGRAM = 0x7A00003u, // the program failed its definition or authority check
};
// Pushes a program level of the current task (with its condition-handling level): QMV_OK or a failure.
KOVA_EXPORT uint32_t TasPR_IncLevel(void);
// Ends every program level of the current task.
KOVA_EXPORT void TasPR_Terminate(void);
// The program levels the current task has.
KOVA_EXPORT uint32_t TasPR_LevelCount(void);
// LINK to program with a COMMAREA: QMV_OK, QMV_ABEND, QMV_CONDITION or a TASPR_RC_* failure.
KOVA_EXPORT uint32_t TasPR_IRun(const char *program, void *commArea, uint16_t length, uint16_t maxLength,
                                int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9, int32_t a10);

// Self-check of program levels: 0, 0x5200001 or 0x5400001.
KOVA_EXPORT uint32_t TasPR_Introspect(uint32_t level);
