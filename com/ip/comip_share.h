// The area through which the processes of one TCP/IP listener definition share its port, at the end of every
// listener definition entry. Layout only; the listener's operations are in comip.h.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct ConCO_PIB;

// The run-time area that closes every listener definition entry: through it the processes of one TCP/IP
// listener definition share its port. The listener manager clears it and sets up the mutex, the condition,
// the master's id, the count and the chain before each process starts; the listener fills the address
// lists.
struct ComIP_ListenerShare {
    uint16_t AddressCount;
    RegionAddr AddressList; // AddressCount IPv4 addresses, network byte order
    RegionAddr NetNameList; // AddressCount names of 9 bytes, in the block of AddressList
    uint32_t MasterPid;     // the process that opens the listening socket
    uint32_t ListenSocket;
    // The master's: first the processes still to start, then (in every process) its live connections.
    uint32_t ConnectionCount;
    RegionPtr<ConCO_PIB> Master; // secondaries only
    SupPR_Mutex Mutex;           // non-crucial
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV4400M");
    SupPR_Cond Cond;
    uint32_t AcceptState;                // 0 not yet accepting, 1 may accept, 2 waiting its turn, 3 parked
    RegionPtr<ComIP_ListenerShare> Next; // the master's area heads the chain of its secondaries
};
KOVA_LAYOUT_SIZE(ComIP_ListenerShare, 164);
KOVA_LAYOUT_AT(ComIP_ListenerShare, MasterPid, 12);
KOVA_LAYOUT_AT(ComIP_ListenerShare, Master, 24);
