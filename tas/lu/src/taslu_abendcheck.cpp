// The A167 check of a task's unit of work.
#include "tas/lu/taslu_cmd.h"

#include <atomic>

KOVA_EXPORT void TasLU_CheckAbendA167(void) {
    // The pending flag and the abort hand-shake live in the unit-of-work section of the task control area,
    // which is not laid out yet: no task can have the flag set. Said once per process.
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) KOVA_NOT_BUILT("TasLU_CheckAbendA167");
}
