// TCP/IP intersystem communication: the calls region control makes. The module is not built yet; its bodies
// say so.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct ConCO_PIB;
struct TCA;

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
    SupPR_Mutex Mutex;           // "QMV4400M", non-crucial
    SupPR_Cond Cond;
    uint32_t AcceptState;                // 0 not yet accepting, 1 may accept, 2 waiting its turn, 3 parked
    RegionPtr<ComIP_ListenerShare> Next; // the master's area heads the chain of its secondaries
};
KOVA_LAYOUT_SIZE(ComIP_ListenerShare, 164);
KOVA_LAYOUT_AT(ComIP_ListenerShare, MasterPid, 12);
KOVA_LAYOUT_AT(ComIP_ListenerShare, Master, 24);
KOVA_LAYOUT_AT(ComIP_ListenerShare, Mutex, 28);
KOVA_LAYOUT_AT(ComIP_ListenerShare, Cond, 88);
KOVA_LAYOUT_AT(ComIP_ListenerShare, AcceptState, 156);
KOVA_LAYOUT_AT(ComIP_ListenerShare, Next, 160);

// The TCP/IP listener process's main: runs the listener until the listener manager stops it.
KOVA_EXPORT void ComIP_SocketStartListener(void);

// Region start-up, shutdown and clean-up (called by region control).
// Region start of the TCP/IP listener area.
KOVA_EXPORT void ComIP_Initialise(void);
// Destroys the TCP/IP conversation blocks of the dead server of tca.
KOVA_EXPORT void ComIP_CleanUp(TCA *tca);
