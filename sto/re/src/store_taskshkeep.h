// The task-shared pool's kept descriptors: a free keeps its block's descriptor for the next allocation,
// which then takes no region storage. Internal to region storage.
#pragma once

#include "sto/re/store.h"
#include "sto/re/store_blockcache.h"
#include "sto/re/store_rca.h"

#include <atomic>
#include <cstdint>

// At most as many descriptors as a queue has items are kept, and none while the region pool is short on
// storage, the live-mutex check of frees is on or a test's allocation fault is armed.
constexpr uint32_t STORE_TASKSH_KEPT_MAX = 32767;

// The anchor of the kept descriptors: the slot behind the last bucket of the task-shared hash table, which
// start-up makes longer than its buckets (store_init.cpp). {first kept descriptor, count}.
inline StoRE_HashBucket &StoRE_TaskShKept(StoRE_TaskShPoolDesc &t) {
    return t.HashTable[t.NumBuckets];
}

// Whether no descriptor is kept, read without "QMV4802M" (one aligned word, written only under it): a hint
// that the holder of the mutex confirms.
inline bool StoRE_TaskShNoneKept(StoRE_TaskShPoolDesc &t) {
    return std::atomic_ref<uint16_t>(StoRE_TaskShKept(t).Count).load(std::memory_order_relaxed) == 0;
}

// With "QMV4802M" held: a kept descriptor, taken off the list, its region block's owner 48 again; null
// when none is kept (or faults are armed, so that each allocation is counted once).
StoRE_TaskShDesc *StoRE_TaskShTakeKept(StoRE_TaskShPoolDesc &t);

// With "QMV4802M" held: keeps descriptor d (no longer in a bucket) for a later allocation: guard and block
// cleared, its region block's owner STORE_OWNER_CACHED, so that a free of it is refused and a dump shows it
// kept. False when it is not kept: the caller frees it.
bool StoRE_TaskShKeep(StoRE_TaskShPoolDesc &t, StoRE_TaskShDesc *d);

// StoRE_TaskShDropKept (sto/re/store_blockcache.h) gives them all back.
