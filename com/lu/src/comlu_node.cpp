// The nodes' life cycle: acquire, release and discard requests and the service status. A node is released
// only once none of its connections is left unreleased; the last connection's released callback asks
// again. Each operation runs under the SPI lock.
#include "com/lu/comlu.h"
#include "com/lu/src/comlu_spi.h"

#include "com/lu/comlu_tmn.h"
#include "platform/lurt/lurt.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

enum : uint32_t {
    EVENT_NODE_FAILED = 515,
    RC_DISCARDING = 111,
    CALL_SITE_NODE = 1,
};
constexpr char ANY_TARGET[8] = {};

// On success the record stays locked for update, so each path of the caller must write it back,
// delete it or unlock it; on false there is nothing to give back. The key is copied because the
// call takes a writable buffer.
bool lockNode(const char *name, FEPINode *out) {
    char key[8];
    std::memcpy(key, name, 8);
    uint32_t len = sizeof *out;
    return ComLU_FaaTmnGetRecord(FEPI_TABLE_NODE, 0, key, out, &len, FAATMN_MODE_UPDATE, FAATMN_GT_EQUAL,
                                 -1) == 0;
}
uint32_t putNode(const FEPINode &u) {
    return ComLU_PutBack(FEPI_TABLE_NODE, &u, sizeof u, CALL_SITE_NODE);
}

std::vector<FEPIConnection> connectionsOf(const char *node) {
    return ComLU_ConnectionsBy(FEPI_CONN_KEY_NODE_TARGET, node);
}

// Asks the runtime to release the locked node u (step 3 of a release).
uint32_t releaseNow(TCA *tca, FEPINode &u) {
    // A node that is already released needs no call: the request is met at once.
    if (u.AcqStatus == FEPI_RELEASED) {
        u.RequiredState = FEPI_REQUIRED_NONE;
        return 0;
    }
    // In any other state, such as FEPI_RELEASING, no second call is made and RequiredState is
    // kept.
    if (u.AcqStatus != FEPI_ACQUIRED && u.AcqStatus != FEPI_ACQUIRING) return 0;
    const uint32_t rc = ComLU_LU0ReleaseNode(tca, u.NodeName);
    // RequiredState survives an accepted release, so a wanted discard is still on record while it
    // runs. A refused call clears it and hands the code to the caller.
    if (rc == 0)
        u.AcqStatus = FEPI_RELEASING;
    else
        u.RequiredState = FEPI_REQUIRED_NONE;
    return rc;
}

} // namespace

uint32_t ComLU_AcquireNode(TCA *tca, const char *node) {
    ComLU_SpiHold hold(tca);
    FEPINode u;
    if (!lockNode(node, &u)) return FEPI_RC_NO_NODE;
    uint32_t rc = 0;
    // A pending discard wins over an acquire; the record still passes through putNode below,
    // because it is locked.
    if (u.RequiredState == FEPI_REQUIRED_DISCARD) {
        rc = RC_DISCARDING;
    } else {
        u.RequiredState = FEPI_REQUIRED_ACQUIRE;
        // FEPI_ACQUIRING matches neither branch: no second call is made and FEPI_REQUIRED_ACQUIRE
        // stays recorded. A node that is still releasing is asked for again at once.
        if (u.AcqStatus == FEPI_ACQUIRED) {
            u.RequiredState = FEPI_REQUIRED_NONE;
        } else if (u.AcqStatus == FEPI_RELEASED || u.AcqStatus == FEPI_RELEASING) {
            rc = ComLU_LU0AcquireNode(tca, u.NodeName);
            if (rc == 0)
                u.AcqStatus = FEPI_ACQUIRING;
            else
                u.RequiredState = FEPI_REQUIRED_NONE;
        }
    }
    const uint32_t put = putNode(u);
    // The first error is kept: if the acquire gave 5 and the write 9, the caller gets 5.
    if (rc == 0) rc = put;
    if (rc != 0) ComLU_TDQRecord(tca, EVENT_NODE_FAILED, rc, 0, 0, nullptr, nullptr, u.NodeName, nullptr);
    return rc;
}

uint32_t ComLU_ReleaseNode(TCA *tca, const char *node) {
    ComLU_SpiHold hold(tca);
    FEPINode u;
    if (!lockNode(node, &u)) return FEPI_RC_NO_NODE;
    if (u.RequiredState == FEPI_REQUIRED_DISCARD) {
        putNode(u);
        return RC_DISCARDING;
    }
    u.RequiredState = FEPI_REQUIRED_RELEASE;
    u.RetryCount = 0;
    // The node stays locked while its connections are released: their own node step skips it.
    for (const FEPIConnection &c : connectionsOf(u.NodeName))
        ComLU_ReleaseConn(tca, c.NodeName, c.TargetName, 0);
    uint32_t rc = 0;
    // With unreleased connections left, the result is that of the write alone and
    // FEPI_REQUIRED_RELEASE stays in the record as the reminder.
    if (ComLU_NonReleasedConnections(FEPI_CONN_KEY_NODE_TARGET, u.NodeName) == 0) rc = releaseNow(tca, u);
    const uint32_t put = putNode(u);
    return rc != 0 ? rc : put;
}

uint32_t ComLU_DiscardNode(TCA *tca, const char *node) {
    ComLU_SpiHold hold(tca);
    // Has to come before lockNode, because it locks and writes the same record itself. It also
    // takes its own hold, so holds must nest. A missing node is noticed again just below.
    ComLU_SetNodeServStatus(tca, node, FEPI_OUTSERVICE);
    FEPINode u;
    if (!lockNode(node, &u)) return FEPI_RC_NO_NODE;
    // Tells the log whether this discard was already pending, so that a repeated request does not
    // announce it twice.
    const uint32_t oldRequired = u.RequiredState;
    u.RequiredState = FEPI_REQUIRED_DISCARD;
    for (const FEPIConnection &c : connectionsOf(u.NodeName))
        ComLU_DiscardConn(tca, c.NodeName, c.TargetName);
    // Follows the discards, so that a membership whose connections are already gone can leave its
    // pool now; the others only get their delete flag.
    ComLU_RemoveNodeFromPools(tca, u.NodeName);
    uint32_t rc = 0;
    bool deleted = false;
    // Both must hold before the record goes. A node that is still FEPI_ACQUIRED but has no
    // unreleased connection takes the other branch, which asks for its release and keeps the
    // record.
    if (ComLU_NonReleasedConnections(FEPI_CONN_KEY_NODE_TARGET, u.NodeName) == 0 &&
        u.AcqStatus == FEPI_RELEASED) {
        char key[8];
        std::memcpy(key, u.NodeName, 8);
        rc = ComLU_FaaTmnDeleteRecord(FEPI_TABLE_NODE, 0, key, -1) == 0 ? 0 : FEPI_RC_STORE_FAILED;
        if (rc == 0) {
            deleted = true;
            // The runtime's node is deleted only after the record, so a failed record deletion
            // leaves both in place.
            ComLU_LU0DeleteNode(tca, u.NodeName);
        } else {
            ComLU_FaaTmnUnlockRecord(FEPI_TABLE_NODE, 0, key);
        }
    } else {
        if (ComLU_NonReleasedConnections(FEPI_CONN_KEY_NODE_TARGET, u.NodeName) == 0) {
            rc = releaseNow(tca, u);
        }
        const uint32_t put = putNode(u);
        if (rc == 0) rc = put;
    }
    ComLU_LogDiscard(tca, {kova::msg::QMV109026I, kova::msg::QMV109027I, kova::msg::QMV109028E}, rc, deleted,
                     oldRequired == FEPI_REQUIRED_DISCARD, u.NodeName, nullptr, nullptr, u.NodeName);
    return rc;
}

uint32_t ComLU_SetNodeServStatus(TCA *tca, const char *node, int32_t servStatus) {
    ComLU_SpiHold hold(tca);
    FEPINode u;
    if (!lockNode(node, &u)) return FEPI_RC_NO_NODE;
    // A node with conversations cannot go out at once: with 2 active it becomes FEPI_GOINGOUT,
    // with 0 FEPI_OUTSERVICE. Other requested values are stored as given.
    u.ServStatus =
        servStatus == FEPI_OUTSERVICE && ComLU_ActiveConversations(FEPI_CONN_KEY_NODE_TARGET, u.NodeName) > 0
            ? int32_t(FEPI_GOINGOUT)
            : servStatus;
    // Written before the walk, since ComLU_NodeInService below gets only a name and cannot see the
    // copy in u.
    if (const uint32_t rc = putNode(u); rc != 0) return rc;
    for (const FEPIConnection &c : connectionsOf(u.NodeName)) {
        if (u.ServStatus == FEPI_INSERVICE) {
            const int32_t acq = ComLU_EffectiveAcqStatus(c.AcqStatus, c.RequiredState);
            // The node alone is not enough: a connection can serve waiting tasks only if it is
            // idle and its own status, its pool and its target are in service too.
            if (c.ServStatus != FEPI_INSERVICE || c.ConvStatus != FEPI_NOCONV ||
                ComLU_PoolInService(c.PoolName) == 0 || ComLU_TargetInService(c.TargetName) == 0)
                continue;
            if (acq == FEPI_ACQUIRED) ComLU_FEPIApiHandleWaitingTasks(tca, &c);
            if (acq == FEPI_RELEASED) ComLU_CheckWaitingApps(tca, c.PoolName);
            continue;
        }
        // Could another node of the pool still serve the pool's waiting tasks?
        FEPIPool p;
        // Stays false if the pool cannot be read. Members flagged for deletion do not count, so a
        // pool of this node and one flagged node is treated as out of service.
        bool another = false;
        if (ComLU_GetByKey0(FEPI_TABLE_POOL, c.PoolName, 8, &p, sizeof p) == 0)
            for (FEPIPoolMember *m = p.NodeList.get(); m != nullptr && !another; m = m->Next.get())
                another = m->DeleteFlag != 1 && ComLU_NodeInService(m->Name) != 0;
        if (another)
            ComLU_CheckWaitingApps(tca, c.PoolName);
        else
            ComLU_FEPIApiPoolTargetOutOfService(tca, c.PoolName, ANY_TARGET);
    }
    return 0;
}

void ComLU_RemoveNodeFromPools(TCA *tca, const char *node) {
    ComLU_SpiHold hold(tca);
    // Names are collected first because the check below may unlink members and rewrite pool
    // records, which should not happen in the middle of the pool walk.
    std::vector<std::string> pools;
    FEPIPool p;
    for (uint32_t rc = ComLU_FEPISpiGetFirstPool(tca, &p); rc == 0; rc = ComLU_FEPISpiGetNextPool(tca, &p))
        for (FEPIPoolMember *m = p.NodeList.get(); m != nullptr; m = m->Next.get())
            if (std::memcmp(m->Name, node, 8) == 0) {
                m->DeleteFlag = 1; // the member block is the pool's, in region storage
                pools.emplace_back(p.PoolName, 8);
            }
    for (const std::string &pool : pools)
        ComLU_CheckForPoolNodeTargetDelete(tca, pool.data(), node, nullptr);
}
