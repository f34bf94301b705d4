// The TCP/IP region area: the counters from which application servers draw the session ids of their
// conversations, one listener block per listener process and one connection block per connection; the
// per-process TCP/IP state of the conversation provider; and the net name that stands for an IPv4 address
// and port.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "com/ip/comip_flows.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct ComIP_ConnBlock_t {
    uint32_t ConnId; // 0: the listener's control sessions
    uint32_t LastSessionId;
    RegionPtr<ComIP_ConnBlock_t> Next;
};
KOVA_LAYOUT_SIZE(ComIP_ConnBlock_t, 12);

struct ComIP_LisBlock_t {
    uint32_t LisPid; // 0: a free entry
    uint32_t NoConn;
    RegionPtr<ComIP_ConnBlock_t> First;
};
KOVA_LAYOUT_SIZE(ComIP_LisBlock_t, 12);

#define COMIP_LISTENER_BLOCKS 512u
// The region area, anchored in the region control area; never freed while the region runs.
struct ComIP_RegionArea_t {
    SupPR_Mutex Mutex; // noncrucial: every field below
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV1061M");
    uint32_t Debug; // KOVA_DEBUG_SESSID was set in the main region process
    ComIP_LisBlock_t Blocks[COMIP_LISTENER_BLOCKS];
};
KOVA_LAYOUT_AT(ComIP_RegionArea_t, Debug, 60);
KOVA_LAYOUT_AT(ComIP_RegionArea_t, Blocks, 64);
KOVA_LAYOUT_SIZE(ComIP_RegionArea_t, 6208);

// The session-id table has no room for another listener or connection block.
#define COMIP_ENO_SESSION_ID 0x16200001u
// The next session id of (LisId, ConnId): 1, 2, ..., 32,767, 0, 1, ...; 0 and *SessId, or
// COMIP_ENO_SESSION_ID (*SessId 0) when the table or the region pool has no room.
KOVA_EXPORT uint32_t ComIP_AllocateSessionID(uint32_t LisId, uint32_t ConnId, uint32_t *SessId);
// Lists the table on standard error.
KOVA_EXPORT void ComIP_DumpLisBlocks(void);

// The 8-character net name of Addr and Port (both network byte order) into NetName (9 bytes); NetName.
KOVA_EXPORT char *ComIP_GetNetName(uint32_t Addr, uint16_t Port, char *NetName);

// The per-process state of the TCP/IP conversation provider.
struct ComIP_ProcessState {
    char LocalSysId[20];
    uint32_t OwnerThread; // the toolkit thread that ran ComIP_Init
    void *PipBuffer;      // the transport buffer of the last attach's PIP data
    ComIP_PipItem Pip[COMIP_PIP_MAX];
};
KOVA_EXPORT ComIP_ProcessState *ComIP_MyProcessState(void);
// Process start of the provider under SysId: 0; 0x15A0010C (conversation layer not initialised) when it
// ran before; 0x15A0010B (provider failed) for a null, empty or 18-character SysId.
KOVA_EXPORT uint32_t ComIP_Init(const char *SysId);
