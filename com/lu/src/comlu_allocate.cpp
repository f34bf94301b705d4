// A task's conversation from a pool: a free, acquired, in-service connection gets a new conversation in
// the LU0 runtime and the task as its owner; when none is free but one can become free the task waits in
// the pool's queue. Also the pool's fitness for a temporary conversation and the conversation ids.
#include "com/lu/src/comlu_spi.h"

#include "platform/lurt/lurt.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char ANY_TARGET[8] = {};
enum : uint32_t { RC_POOL_NOT_INSTALLED = 30, RC_POOL_OUT = 31, RC_NO_TARGET = 32, RC_TARGET_OUT = 33 };
enum : int32_t { CONTENTION_LOSE = 544, INITIAL_DATA_YES = 547 };

// Whether the task of this process allocated a conversation: its end then looks for what it still owns.
// One task runs at a time in an application server, on its own thread.
int32_t gAllocated = 0;

} // namespace

int32_t ComLU_GetCurrentTaskId(TCA *tca) {
    if (tca == nullptr) tca = TasTA_MyTCA();
    return tca != nullptr && tca->TaskNumber > 0 ? tca->TaskNumber : -1;
}

void ComLU_ConvidText(uint32_t id, char *convid) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", id);
    std::memcpy(convid, text, 8);
}

uint32_t ComLU_ConvidNumber(const char *convid) {
    uint32_t id = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = convid[i];
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return 0;
        id = id << 4 | uint32_t(d);
    }
    return id;
}

void ComLU_InstallExit(void) {
    gAllocated = 1;
}

// Whether the task of this process may own conversations still (and clears the mark).
bool ComLU_TakeAllocated(void) {
    const bool was = gAllocated != 0;
    gAllocated = 0;
    return was;
}

uint32_t ComLU_FindFreeConv(TCA *tca, const char *pool, char *convid, const char *target, uint32_t *seqNumIn,
                            uint32_t *seqNumOut, uint32_t *sessnStatus) {
    uint32_t rc = FEPI_RC_OUT_OF_SERVICE;
    FEPIConnection c;
    for (uint32_t r = ComLU_FEPISpiGetFirstPoolConn(tca, pool, target, &c); r == 0;
         r = ComLU_FEPISpiGetNextPoolConn(tca, &c, target)) {
        if (c.ServStatus != FEPI_INSERVICE ||
            ComLU_EffectiveAcqStatus(c.AcqStatus, c.RequiredState) != FEPI_ACQUIRED ||
            c.ConvStatus != FEPI_NOCONV || ComLU_FEPISpiNodeInService(tca, c.NodeName) == 0)
            continue;
        uint32_t id = 0;
        rc = ComLU_LU0Allocate(tca, c.NodeName, c.ApplName, &id, seqNumIn, seqNumOut, sessnStatus);
        if (rc != 0) continue;
        ComLU_ConvidText(id, convid);
        ComLU_FEPISpiSetConvid(tca, c.NodeName, c.TargetName, convid);
        ComLU_FEPISpiSetConnConvStatus(tca, &c, FEPI_CONV_APPLICATION);
        ComLU_FEPISpiSetConnTaskId(tca, &c, ComLU_GetCurrentTaskId(tca));
        return 0;
    }
    return rc;
}

uint32_t ComLU_FindAvailableConv(TCA *tca, const char *pool, const char *target) {
    uint32_t rc = FEPI_RC_OUT_OF_SERVICE;
    FEPIConnection c;
    for (uint32_t r = ComLU_FEPISpiGetFirstPoolConn(tca, pool, target, &c); r == 0;
         r = ComLU_FEPISpiGetNextPoolConn(tca, &c, target)) {
        if (c.ServStatus != FEPI_INSERVICE || ComLU_FEPISpiNodeInService(tca, c.NodeName) == 0) continue;
        rc = 0;
        const int32_t acq = ComLU_EffectiveAcqStatus(c.AcqStatus, c.RequiredState);
        if (acq == FEPI_RELEASED || acq == FEPI_RELEASING) {
            ComLU_FEPISpiAcquireConn(tca, &c);
            break;
        }
    }
    return rc;
}

uint32_t ComLU_AllocatePool(TCA *tca, const char *pool, char *convid, const char *target, int32_t timeout,
                            uint32_t *seqNumIn, uint32_t *seqNumOut, uint32_t *sessnStatus) {
    ComLU_InstallExit();
    ComLU_FEPISpiRequestMutex(tca);
    FEPIPool p;
    uint32_t rc = 0;
    if (ComLU_FEPISpiGetPool(tca, pool, &p) != 0) {
        rc = RC_POOL_NOT_INSTALLED;
    } else if (p.ServStatus != FEPI_INSERVICE) {
        rc = RC_POOL_OUT;
    } else if (std::memcmp(target, ANY_TARGET, 8) != 0) {
        FEPITarget t;
        if (ComLU_FEPISpiGetTarget(tca, target, &t) != 0)
            rc = RC_NO_TARGET;
        else if (t.ServStatus != FEPI_INSERVICE)
            rc = RC_TARGET_OUT;
    }
    if (rc == 0) rc = ComLU_FindFreeConv(tca, pool, convid, target, seqNumIn, seqNumOut, sessnStatus);
    if (rc == FEPI_RC_OUT_OF_SERVICE && ComLU_FindAvailableConv(tca, pool, target) == 0) {
        FEPIWaitingTask *item = ComLU_AddWaitingTask(tca, &p, target);
        if (item == nullptr) {
            rc = 14;
        } else {
            ComLU_FEPISpiReleaseMutex(tca);
            ComLU_Wait(item, timeout);
            return uint32_t(ComLU_RemoveWaitingTask(tca, convid, &p, seqNumIn, seqNumOut, sessnStatus));
        }
    }
    ComLU_FEPISpiReleaseMutex(tca);
    return rc;
}

uint32_t ComLU_CheckPoolForTempConv(const FEPIPool *pool) {
    const FEPIPropertySet &ps = pool->PropertySet;
    if (ps.Contention == CONTENTION_LOSE) return 35;
    if (ps.InitialData == INITIAL_DATA_YES && std::memcmp(ps.BeginSession, "    ", 4) == 0) return 35;
    return 0;
}
