// The TCP/IP region area and its session ids, the provider's process start and net names.
#include "com/ip/comip_session.h"

#include "com/dl/comdl.h"
#include "com/ip/comip.h"
#include "kon/co/conco.h"
#include "platform/toolkit/ombrix.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum : uint32_t {
    COMPONENT_IP = 44,
};
// The highest id handed out. After 32767 the count goes back to 0 and the next call gives 1.
constexpr uint32_t SESSION_ID_MAX = 32767;

// One for each process, unlike the region area. An empty LocalSysId means that ComIP_Init has not
// filled it yet.
ComIP_ProcessState processState;

// Null until ComIP_Initialise has set the anchor, so callers test the result before they use it.
ComIP_RegionArea_t *area() {
    return static_cast<ComIP_RegionArea_t *>(ConCO_RCAptr->ComIP_Anchor.get());
}

} // namespace

KOVA_EXPORT void ComIP_Initialise(void) {
    // The area begins with its mutex: the storage tag cannot take its first 8 bytes.
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(ComIP_RegionArea_t), nullptr, COMPONENT_IP, &block) != QMV_OK) {
        SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV044026E, 1, "U4426", 0,
                              "Storage Alloc failed during ComIP Initialize Once", nullptr);
        return;
    }
    auto *a = static_cast<ComIP_RegionArea_t *>(block);
    SupPR_MutexInit(&a->Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, ComIP_RegionArea_t::MutexSignature);
    a->Debug = std::getenv("KOVA_DEBUG_SESSID") != nullptr ? 1 : 0;
    // The anchor is set last: whoever finds an area through it also finds its mutex initialised.
    ConCO_RCAptr->ComIP_Anchor = block;
}

// Finds or makes the listener's entry, then the connection's block on its chain, and counts that
// block's LastSessionId up, all under the area's mutex. LisPid 0 marks a free entry, so LisId must
// not be 0.
KOVA_EXPORT uint32_t ComIP_AllocateSessionID(uint32_t LisId, uint32_t ConnId, uint32_t *SessId) {
    *SessId = 0;
    ComIP_RegionArea_t *a = area();
    if (a == nullptr) return COMIP_ENO_SESSION_ID;
    SupPR_MutexHold hold(&a->Mutex);
    if (a->Debug != 0) SupER_ServiceLog("LisId: %u ConnId: %u", LisId, ConnId);
    ComIP_LisBlock_t *lis = nullptr;
    for (ComIP_LisBlock_t &b : a->Blocks)
        if (b.LisPid == LisId) {
            lis = &b;
            break;
        }
    for (uint32_t i = 0; lis == nullptr && i < COMIP_LISTENER_BLOCKS; ++i)
        if (a->Blocks[i].LisPid == 0) {
            lis = &a->Blocks[i];
            *lis = {LisId, 0, nullptr};
        }
    ComIP_ConnBlock_t *conn = nullptr;
    if (lis != nullptr) {
        ComIP_ConnBlock_t *last = nullptr;
        for (ComIP_ConnBlock_t *c = lis->First.get(); c != nullptr && conn == nullptr; c = c->Next.get()) {
            if (c->ConnId == ConnId) conn = c;
            // When no block matches, last ends as the chain's tail, where the new block is linked;
            // on an empty chain it stays null and First takes the block.
            last = c;
        }
        void *block = nullptr;
        if (conn == nullptr &&
            StoRE_RegionAllocate(sizeof(ComIP_ConnBlock_t), nullptr, COMPONENT_IP, &block) == QMV_OK) {
            conn = static_cast<ComIP_ConnBlock_t *>(block);
            conn->ConnId = ConnId;
            (last != nullptr ? last->Next : lis->First) = conn;
            ++lis->NoConn;
        }
    } else if (a->Debug != 0) {
        SupER_ServiceLog("LisBlk Null for LisId: %u ConnId: %u", LisId, ConnId);
    }
    // Either the listener table is full (lis is null) or the block could not be allocated. The
    // mutex is released before the dump, so writing to stderr does not hold up other callers.
    if (conn == nullptr) {
        hold.unlock();
        if (lis == nullptr && a->Debug != 0) ComIP_DumpLisBlocks();
        return COMIP_ENO_SESSION_ID;
    }
    if (++conn->LastSessionId > SESSION_ID_MAX) {
        conn->LastSessionId = 0;
        SupER_ServiceLog("SessionId's rolled over... for LisId: %u ConnId: %u", LisId, ConnId);
    }
    *SessId = conn->LastSessionId;
    return 0;
}

KOVA_EXPORT void ComIP_DumpLisBlocks(void) {
    const ComIP_RegionArea_t *a = area();
    if (a == nullptr) return;
    for (const ComIP_LisBlock_t &b : a->Blocks) {
        std::fprintf(stderr, "LisPid: %u NoConn: %u --> ", b.LisPid, b.NoConn);
        uint32_t n = 0;
        // The walk ends after NoConn + 1 blocks at most, so even a chain that loops cannot hold
        // it.
        for (const ComIP_ConnBlock_t *c = b.First.get(); c != nullptr && n++ <= b.NoConn; c = c->Next.get())
            std::fprintf(stderr, "(%u:%u) ", c->ConnId, c->LastSessionId);
        std::fprintf(stderr, "\n");
    }
}

KOVA_EXPORT char *ComIP_GetNetName(uint32_t Addr, uint16_t Port, char *NetName) {
    static constexpr char DIGITS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const uint32_t a = ntohl(Addr);
    const uint16_t p = ntohs(Port);
    // The split makes each part fit its digits: low is below 1024 and two base-36 digits hold
    // 1296, high is below 2^31 and six digits hold 36^6. Only the port's low 9 bits take part, so
    // ports 512 apart share a name.
    uint32_t low = (p & 0x1FFu) | ((a & 1u) << 9), high = a >> 1;
    for (int i = 7; i >= 6; --i, low /= 36)
        NetName[i] = DIGITS[low % 36];
    for (int i = 5; i >= 0; --i, high /= 36)
        NetName[i] = DIGITS[high % 36];
    NetName[8] = '\0';
    return NetName;
}

KOVA_EXPORT ComIP_ProcessState *ComIP_MyProcessState(void) {
    return &processState;
}

KOVA_EXPORT uint32_t ComIP_Init(const char *SysId) {
    if (processState.LocalSysId[0] != '\0') return COMDL_NOT_INITIALISED;
    // An id of 17 characters is the longest accepted; a longer one is refused, not cut.
    if (SysId == nullptr || SysId[0] == '\0' || strnlen(SysId, 18) >= 18) return COMDL_PROVIDER_FAILED;
    std::memset(&processState, 0, sizeof processState);
    std::snprintf(processState.LocalSysId, sizeof processState.LocalSysId, "%s", SysId);
    processState.OwnerThread = drav_ThreadSelf();
    return 0;
}
