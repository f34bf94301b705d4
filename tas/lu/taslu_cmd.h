// Units of work as commands and program control see them: the checks every command passes through, the
// SYNCPOINT command and the calls outside code makes in a task.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Abends the task with A167 when its unit of work vanished under a syncpoint; returns otherwise.
KOVA_EXPORT void TasLU_CheckAbendA167(void);
// 1 once a process of the region registered XA resource managers, else 0. A caller that gets 0 takes the
// thread's toolkit transaction out of the certified state before it runs outside code.
KOVA_EXPORT int32_t TasLU_TMXAGetXARegistered(void);

struct PincaOptions;
// The SYNCPOINT command (ROLLBACK: bit 0 of OpMask): QMV_OK, QMV_CONDITION (ROLLEDBACK) or QMV_ABEND.
KOVA_EXPORT uint32_t TasLU_Syncpoint(PincaOptions *args);
// Arms an abend A16Y that the calling task takes right after its next syncpoint.
KOVA_EXPORT void TasLU_ABEND_After_Syncpoint(void);
// Completes an abort the toolkit began behind the task's back; returns the task's AsyncAborted.
KOVA_EXPORT uint32_t TasLU_CheckForAbort(void);
// Halts the region (U1601) when the task's unit of work vanished; returns otherwise.
KOVA_EXPORT void TasLU_ForceAbendU1601(void);
