// The least of interval control's region area until its elements are built: the ICE-queue mutex and the
// STARTs taken while the region starts of transactions that may not run then, held until it runs.
#pragma once

#include "kon/co/conco.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct ConTI_HeldStart {
    char TranId[5];
    char UserId[9];
    char ReqId[8];
};

struct ConTI_LeastArea {
    SupPR_Mutex ICQMutex; // "QMV0703M"
    uint32_t HeldCount;
    ConTI_HeldStart Held[32];
};
static_assert(sizeof(ConTI_LeastArea) <= sizeof(RCA::ConTI_RCA), "the area fits interval control's room");

inline ConTI_LeastArea *ConTI_Area() {
    return reinterpret_cast<ConTI_LeastArea *>(ConCO_RCAptr->ConTI_RCA);
}

// Schedules the START at once or, while the region starts and the transaction may not run then (atStartup
// false), holds it: 0, or 1 when it can neither be scheduled nor held.
uint32_t ConTI_StartOrHold(const char *tranId, const char *userId, const char reqId[8], bool atStartup);
