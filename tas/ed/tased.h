// Execution diagnostic facility: the intercepts of the command dispatcher.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct PincaOptions;

// What the facility answers when it leaves a command alone after it ran.
#define TASED_LEFT_ALONE 0x9800001u
// Shows the screen of step (1 before a command, 2 after it, 5 abend occurred) for a command in language
// class cls at statement. Before: QMV_ABEND suppresses the command. After: TASED_LEFT_ALONE, or the result
// that replaces the command's.
KOVA_EXPORT uint32_t TasED_Interact(int32_t step, int32_t cls, int32_t statement, PincaOptions *options);

struct PinCA_CmdData;
// The display length (at most 80) of data argument index of cmd (a command of function code fnCode) whose
// description carries no length, from the command's length options; it may change *type.
KOVA_EXPORT uint16_t TasED_GetLength(uint32_t fnCode, const PinCA_CmdData *cmd, uint16_t index,
                                     uint8_t *type);

struct TCA_Task;
// Frees the facility's per-process data of task's process when that process has ended.
KOVA_EXPORT void TasED_TerminateProcess(TCA_Task *task);

// Writes into the dump the facility's area hung off definition IEntry of Class: 0 or the dump writer's code.
KOVA_EXPORT uint32_t TasED_RegPrivateDump(const char *Key, void *IEntry, int32_t Class);

// The facility's records in a dump: part 0 the region's, part 1 the running task's. 0 or an error code.
KOVA_EXPORT uint32_t TasED_Dump(int32_t part);
