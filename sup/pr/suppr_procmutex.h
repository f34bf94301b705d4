// Process-shared mutexes: a 20-byte lock in shared memory that the threads of every region process take in
// turn, for records that a Part gives a thread-library mutex of that width. A holder that dies (its process
// killed, or its thread gone) does not block the others for good: a waiter finds it gone and takes the lock
// over. Not recursive; no cancellation point.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct SupPR_ProcMutex {
    uint32_t Word;     // 0 free, else the holder's kernel thread id; bit 31 while others may wait
    int32_t HolderPid; // the holder's process id (for dumps), 0 while free or just taken
    uint32_t Reserved[3];
};
KOVA_LAYOUT_SIZE(SupPR_ProcMutex, 20);

enum : int32_t {
    SUPPR_PROCMUTEX_OK = 0,
    SUPPR_PROCMUTEX_TAKEN_OVER = 1, // locked, from a holder that had died: what it guarded may be half done
    SUPPR_PROCMUTEX_DEADLOCK = 2,   // the caller holds it already; nothing changed
    SUPPR_PROCMUTEX_NOT_HOLDER = 3, // an unlock by a thread that does not hold it; nothing changed
};

// Makes m a free mutex (20 bytes of zero). Nobody may hold or wait for it.
KOVA_EXPORT void SupPR_ProcMutexInit(SupPR_ProcMutex *m);
// Takes m, waiting as long as its holder lives. SUPPR_PROCMUTEX_OK, SUPPR_PROCMUTEX_TAKEN_OVER (held now) or
// SUPPR_PROCMUTEX_DEADLOCK (not taken).
KOVA_EXPORT int32_t SupPR_ProcMutexLock(SupPR_ProcMutex *m);
// Gives m back; SUPPR_PROCMUTEX_OK or SUPPR_PROCMUTEX_NOT_HOLDER.
KOVA_EXPORT int32_t SupPR_ProcMutexUnlock(SupPR_ProcMutex *m);
