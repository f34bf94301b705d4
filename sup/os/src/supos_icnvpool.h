// The per-process pool of converter handles: 32 fixed handles on a last-in first-out free list under a
// process-local mutex, so opening a converter costs no allocation.
#pragma once

#include "sup/os/supos_icnv.h"

#include <cstdint>
#include <pthread.h>

namespace supos {

constexpr int kIcnvHandles = 32;

// A converter handle, process memory: cleared whenever it is taken.
struct IcnvHandle {
    int32_t Descriptor;
    uint32_t Flags;
    int32_t Tables[3];
    int32_t DbcsTable;
    int32_t SourceWidth, SourceKind, TargetWidth, TargetKind;
    IcnvHandle *Next; // the next free handle
    bool Taken;       // open: off the free list, so a second close is refused
};

struct IcnvPool {
    pthread_mutex_t Mutex = PTHREAD_MUTEX_INITIALIZER;
    bool Built = false; // the handles were linked into the free list
    bool Open = false;  // the mutex is usable: between SupOS_IcnvInitProcess and SupOS_IcnvEndProcess
    IcnvHandle *Free = nullptr;
    IcnvHandle Handles[kIcnvHandles];
};

IcnvPool &icnvPool();

// The open handle of this pool that value names, or null.
IcnvHandle *openHandle(SupOS_Icnv value);

} // namespace supos
