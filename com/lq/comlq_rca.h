// Local queuing's section of the region control area (RCA.ComLQ_RCA): the run flags of CATS and CARP, the
// next key sequence number and the two local-queue files' master handles, all under its mutex. Layout only.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct ComLQ_RCA_t {
    char Signature[8]; // "QMV61RCA" once set up, no terminator
    SupPR_Mutex Mutex; // guards every field below
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV6101M");
    uint32_t CATSRunning;
    uint32_t CARPRunning;
    uint32_t CATSScheduled;
    uint32_t CARPScheduled;
    uint32_t NextSeq;               // kept in the region restart file (module 61)
    RegionAddr LocalQHandle;        // the switch's master handle of the non-protected file, or none
    RegionAddr LocalQProtectHandle; // of the protected file
};
KOVA_LAYOUT_SIZE(ComLQ_RCA_t, 96);
KOVA_LAYOUT_AT(ComLQ_RCA_t, Mutex, 8);
KOVA_LAYOUT_AT(ComLQ_RCA_t, CATSRunning, 68);
KOVA_LAYOUT_AT(ComLQ_RCA_t, NextSeq, 84);
KOVA_LAYOUT_AT(ComLQ_RCA_t, LocalQProtectHandle, 92);
