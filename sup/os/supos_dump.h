// The walk over the region's task control areas during a system dump. The dumping thread's first step takes
// the chain mutex of the region control area and keeps it while the walk moves from process to process; the
// step that finds the end signals the dump event, and the dumping thread, waiting on it, lets the mutex go.
// The dump event is a named semaphore of the region, so one region's walk cannot release another's.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct TCA;

// The next task control area of the walk, also stored in *cursor: a null *cursor starts the walk (locks the
// chain mutex, RCA.TaskMutex, and takes the chain head), otherwise the area after *cursor. At the end of the
// chain signals the dump event and returns null. A null cursor returns null and does nothing. Region memory
// must be attached.
KOVA_EXPORT TCA *SupOS_NextDumpTCA(TCA **cursor);
// On the region's dumping thread (the holder of the chain mutex): waits for the end of the walk, then unlocks
// the chain mutex. Any other thread returns at once, as does the dumping thread when the event cannot be made
// (the mutex then stays held). Returns 0.
KOVA_EXPORT uint32_t SupOS_TCADumpWait(void);
// Signals the end of the walk: creates the event signalled, or sets the existing one. Returns 0.
KOVA_EXPORT uint32_t SupOS_TCADumpSignal(void);
// Removes the dump event of region (region end, tests). 0, or the system error number (ENOENT: none).
KOVA_EXPORT int32_t SupOS_DumpEventRemove(const char *region);
