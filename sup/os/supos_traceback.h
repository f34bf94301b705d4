// Exceptions and tracebacks: the first-failure stash of the call stack that error reporting reads to say
// where a failure happened. The stash lives in process memory (one per process), so its frames hold native
// pointers.
#pragma once

#include "sup/os/kovabase.h"

#include <cstdint>

// One frame of a stash: its function's name, its service level and the frame's code offset.
struct SupOS_StashFrame {
    const char *Name;
    const char *Level;
    uint32_t Offset;
};

// A stash: a 12-byte header (chain link, reserved word, capacity, frame count) and one pointer per frame,
// first frame (outermost) first; the failure frame is the last. The frame pointers are native, so they start
// where their alignment puts them, after the header.
struct SupOS_CallStackStash {
    uint32_t Link;
    uint32_t Reserved_4;
    uint16_t Capacity;
    uint16_t Count;
    SupOS_StashFrame *Frames[64];
};
KOVA_LAYOUT_AT(SupOS_CallStackStash, Count, 10);

// The calling thread's stack as the process's stash, walked unless the last walk is still unused; null when
// the process has no stash.
KOVA_EXPORT SupOS_CallStackStash *SupOS_StashDumpCreate(void);
// Marks the stash used: the next SupOS_StashDumpCreate walks again.
KOVA_EXPORT void SupOS_StashDumpUsed(void);
