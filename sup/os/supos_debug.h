// Debugger attach: loads the debugger engine library (platform/debugger) and calls its attach, detach and
// start entries under exception protection, keeping the process's attached and started state. Program
// control calls these on the thread that runs the program; the state is process-wide and unlocked.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Loads the engine "<dir>/libkovaidebug.so" (dir: KOVA_IDEBUG_LIBPATH, or the install tree's library
// directory) and resolves its three entries; 1, or 0 after a service line (a library lacking an entry is
// unloaded again).
KOVA_EXPORT int32_t SupOS_LoadDebug(void);
// Clears both flags and unloads the engine; 1.
KOVA_EXPORT int32_t SupOS_UnLoadDebug(void);
// Attaches the process to the debugger at PinDB_DebuggerHost:PinDB_DebuggerPort, loading the engine first
// when needed. 1, or 0 (not loaded, refused, or an exception inside the engine: the attached flag is then
// set all the same).
KOVA_EXPORT int32_t SupOS_AttachDebug(void);
// Detaches: both flags cleared; then, when the engine agreed, the process's task debug record (if any) is
// marked detached and its resource's entry set back to state 1. 1, or 0.
KOVA_EXPORT int32_t SupOS_DetachDebug(void);
// Tells the debugger to start debugging the program: 1, or 0 (no start entry, or an exception inside it,
// reported on standard error).
KOVA_EXPORT int32_t SupOS_StartDebug(void);
KOVA_EXPORT int32_t SupOS_IsDebuggerAttached(void);
KOVA_EXPORT int32_t SupOS_IsDebuggerStarted(void);
