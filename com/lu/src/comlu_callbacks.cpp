// The LU0 runtime's four callbacks, on its event thread in the listener process: a connection or a node
// acquired, released or lost. Each runs under the SPI lock, moves its record's acquire state and then
// starts what waited for the change.
#include "com/lu/comlu.h"
#include "com/lu/src/comlu_spi.h"

#include "com/lu/comlu_tmn.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum : uint32_t {
    EVENT_CONN_ACQUIRED = 372,
    EVENT_NODE_FAILED = 515,
    EVENT_CONN_LOST = 516,
    EVENT_CONN_FAILED = 517,
    VALUE_CONN_LOST = 186,
    VALUE_CONN_FAILED = 195,
};
constexpr int32_t CONV_NONE = FEPI_NOCONV;

enum class Then { Nothing, Acquire, Release, Discard };
// What a callback found its record in.
enum class Step { Nothing, Acquired, AcquiredUnasked, AcquiredWithReason, Released, Lost, Failed };

// The acquire state of a node's or a connection's record after an acquired callback, and what is due
// after its put (then). An acquire no one asked for counts only for connections (unasked).
template <class Record> Step acquired(Record &u, uint32_t reason, bool unasked, Then *then) {
    *then = Then::Nothing;
    if (u.AcqStatus == FEPI_ACQUIRING ||
        (unasked && u.AcqStatus == FEPI_RELEASED && (reason == 0 || u.RequiredState == FEPI_REQUIRED_NONE))) {
        const bool asked = u.AcqStatus == FEPI_ACQUIRING;
        u.AcqStatus = FEPI_ACQUIRED;
        ++u.AcqNum;
        u.LastAcqCode = 0;
        u.RetryCount = 0;
        if (!asked) return Step::AcquiredUnasked;
        if (u.RequiredState == FEPI_REQUIRED_RELEASE)
            *then = Then::Release;
        else if (u.RequiredState == FEPI_REQUIRED_DISCARD)
            *then = Then::Discard;
        else
            u.RequiredState = FEPI_REQUIRED_NONE;
        return Step::Acquired;
    }
    if (reason == 0 || u.RequiredState == FEPI_REQUIRED_NONE) return Step::Nothing;
    u.AcqStatus = FEPI_ACQUIRED;
    u.RequiredState = FEPI_REQUIRED_NONE;
    return Step::AcquiredWithReason;
}

// The same after a released callback: a release finished, a session or node lost (acquired again), or an
// acquire that failed (retried by a thread of its own when schedule starts one).
template <class Record, class Schedule>
Step released(Record &u, uint32_t reason, Schedule &&schedule, Then *then) {
    *then = Then::Nothing;
    if (u.AcqStatus == FEPI_RELEASING) {
        u.AcqStatus = FEPI_RELEASED;
        u.RetryCount = 0;
        if (u.RequiredState == FEPI_REQUIRED_ACQUIRE)
            *then = Then::Acquire;
        else if (u.RequiredState == FEPI_REQUIRED_DISCARD)
            *then = Then::Discard;
        else
            u.RequiredState = FEPI_REQUIRED_NONE;
        return Step::Released;
    }
    if (reason == 0 || u.RequiredState == FEPI_REQUIRED_NONE) {
        if (u.AcqStatus != FEPI_ACQUIRED) return Step::Nothing;
        u.AcqStatus = FEPI_RELEASED;
        u.RequiredState = FEPI_REQUIRED_NONE;
        u.LastAcqCode = reason;
        u.RetryCount = 0;
        *then = Then::Acquire;
        return Step::Lost;
    }
    u.AcqStatus = FEPI_RELEASED;
    u.LastAcqCode = reason;
    u.RequiredState = FEPI_REQUIRED_ACQUIRE;
    if (u.RetryScheduled == 0) {
        if (schedule() == 0) {
            u.RetryScheduled = 1;
        } else {
            u.RequiredState = FEPI_REQUIRED_NONE;
            u.RetryCount = 0;
        }
    }
    return Step::Failed;
}

std::string name8(const char *n) {
    return std::string(n, strnlen(n, 8));
}
std::string hex(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%08x", v);
    return s;
}

// The record of table whose key 0 is key, locked for update (waiting without limit).
bool lockRecord(uint32_t table, const char *key, uint32_t keyLen, void *record, uint32_t recordLen) {
    char work[16];
    std::memcpy(work, key, keyLen);
    uint32_t len = recordLen;
    return ComLU_FaaTmnGetRecord(table, 0, work, record, &len, FAATMN_MODE_UPDATE, FAATMN_GT_EQUAL, -1) == 0;
}

// The connection (target, node) locked for update.
bool lockConnection(const char *node, const char *target, FEPIConnection *out) {
    char key[16];
    std::memcpy(key, target, 8);
    std::memcpy(key + 8, node, 8);
    return lockRecord(FEPI_TABLE_CONNECTION, key, sizeof key, out, sizeof *out);
}

// Visits a copy of every connection of node, in the order of their targets.
template <class Visit> void forEachConnectionOfNode(const char *node, Visit &&visit) {
    for (const FEPIConnection &c : ComLU_ConnectionsBy(FEPI_CONN_KEY_NODE_TARGET, node))
        visit(c);
}

// An acquired connection's next step: a waiting task may have it now.
void serveWaiters(TCA *tca, const char *node, const char *target) {
    FEPIConnection c;
    if (ComLU_ReturnConn(&c, node, target) != 0) return;
    if (ComLU_EffectiveAcqStatus(c.AcqStatus, c.RequiredState) == FEPI_ACQUIRED &&
        c.ServStatus == FEPI_INSERVICE && c.ConvStatus == CONV_NONE && ComLU_PoolInService(c.PoolName) != 0 &&
        ComLU_NodeInService(c.NodeName) != 0 && ComLU_TargetInService(c.TargetName) != 0)
        ComLU_FEPIApiHandleWaitingTasks(tca, &c);
}

// Whether anything of the record (node, target or pool) still waits for a connection to be released.
bool anyConnection(uint32_t keyNumber, const char *prefix, uint32_t prefixLen, bool unreleasedOnly) {
    char key[24] = {};
    std::memcpy(key, prefix, prefixLen);
    FEPIConnection c;
    for (;;) {
        uint32_t len = sizeof c;
        if (ComLU_FaaTmnGetRecord(FEPI_TABLE_CONNECTION, keyNumber, key, &c, &len, FAATMN_MODE_COPY,
                                  FAATMN_GT_GREATER, 0) != 0 ||
            std::memcmp(key, prefix, prefixLen) != 0)
            return false;
        if (!unreleasedOnly || c.AcqStatus != FEPI_RELEASED) return true;
    }
}

// What waited for a connection's release or discard: the node's, the target's and the pool's own
// release or discard, then the pool's waiting tasks.
void finishConnectionRelease(TCA *tca, const FEPIConnection &c) {
    FEPINode node;
    if (ComLU_GetByKey0(FEPI_TABLE_NODE, c.NodeName, 8, &node, sizeof node) == 0) {
        const bool left = anyConnection(FEPI_CONN_KEY_NODE_TARGET, c.NodeName, 8, true);
        if (node.RequiredState == FEPI_REQUIRED_RELEASE && !left) ComLU_ReleaseNode(tca, c.NodeName);
        if (node.RequiredState == FEPI_REQUIRED_DISCARD &&
            !anyConnection(FEPI_CONN_KEY_NODE_TARGET, c.NodeName, 8, false))
            ComLU_DiscardNode(tca, c.NodeName);
    }
    FEPITarget target;
    if (ComLU_GetByKey0(FEPI_TABLE_TARGET, c.TargetName, 8, &target, sizeof target) == 0 &&
        target.RequiredState == FEPI_REQUIRED_DISCARD &&
        !anyConnection(FEPI_CONN_KEY_TARGET_NODE, c.TargetName, 8, false))
        ComLU_DiscardTarget(tca, c.TargetName);
    FEPIPool pool;
    if (ComLU_GetByKey0(FEPI_TABLE_POOL, c.PoolName, 8, &pool, sizeof pool) == 0) {
        if (pool.RequiredState == FEPI_REQUIRED_DISCARD &&
            !anyConnection(FEPI_CONN_KEY_POOL, c.PoolName, 8, false))
            ComLU_DiscardPool(tca, c.PoolName);
        else
            ComLU_CheckWaitingApps(tca, c.PoolName);
    }
}

} // namespace

KOVA_EXPORT void ComLU_FEPISpiConnAcquired(void *context, const char *node, const char *appl,
                                           uint32_t reason) {
    TCA *tca = static_cast<TCA *>(context);
    ComLU_SpiHold hold(tca);
    FEPIConnection c;
    if (ComLU_GetConnForNodeApplid(node, appl, &c) != 0) {
        // The runtime's session has no record: the partner's APPL name stands for the target.
        ComLU_TDQRecord(tca, EVENT_CONN_ACQUIRED, 0, 0, 0, nullptr, appl, node, nullptr);
        return;
    }
    FEPIPool pool;
    if (ComLU_GetByKey0(FEPI_TABLE_POOL, c.PoolName, 8, &pool, sizeof pool) == 0 &&
        std::memcmp(pool.PropertySet.BeginSession, "    ", 4) != 0)
        ComLU_FEPIApiScheduleBeginSess(tca, &c);
    else
        ComLU_SetConnConvStatus(tca, c.NodeName, c.TargetName, CONV_NONE);

    FEPIConnection u;
    if (!lockConnection(c.NodeName, c.TargetName, &u)) return;
    Then then;
    const Step step = acquired(u, reason, true, &then);
    if (step == Step::AcquiredUnasked)
        ComLU_TDQRecord(tca, EVENT_CONN_ACQUIRED, 0, 0, 0, u.PoolName, u.TargetName, u.NodeName, nullptr);
    if (step == Step::AcquiredWithReason)
        SupER_Log(SUPER_CSZL, kova::msg::QMV109024E, 1, name8(u.NodeName).c_str(),
                  name8(u.TargetName).c_str(), hex(reason).c_str());
    ComLU_FaaTmnPutRecord(FEPI_TABLE_CONNECTION, &u, sizeof u);
    uint32_t rc = 1;
    if (then == Then::Release) rc = ComLU_ReleaseConn(tca, u.NodeName, u.TargetName, 0);
    if (then == Then::Discard) rc = ComLU_DiscardConn(tca, u.NodeName, u.TargetName);
    if (rc != 0) serveWaiters(tca, u.NodeName, u.TargetName);
}

KOVA_EXPORT void ComLU_FEPISpiConnReleased(void *context, const char *node, const char *appl, uint32_t reason,
                                           uint32_t) {
    TCA *tca = static_cast<TCA *>(context);
    ComLU_SpiHold hold(tca);
    char applKey[8];
    std::memcpy(applKey, appl, 8);
    FEPITarget target;
    uint32_t len = sizeof target;
    FEPIConnection u;
    if (ComLU_FaaTmnGetRecord(FEPI_TABLE_TARGET, 1, applKey, &target, &len, FAATMN_MODE_COPY, FAATMN_GT_EQUAL,
                              0) != 0 ||
        !lockConnection(node, target.TargetName, &u))
        return;
    Then then;
    const Step step = released(
        u, reason, [&] { return ComLU_ScheduleConnAcquireRetry(tca, u.NodeName, u.TargetName); }, &then);
    if (step == Step::Lost || step == Step::Failed) {
        SupER_Log(SUPER_CSZL, step == Step::Lost ? kova::msg::QMV109042E : kova::msg::QMV109025E, 1,
                  name8(u.NodeName).c_str(), name8(u.TargetName).c_str(), hex(reason).c_str());
        ComLU_TDQRecord(tca, step == Step::Lost ? EVENT_CONN_LOST : EVENT_CONN_FAILED,
                        step == Step::Lost ? VALUE_CONN_LOST : VALUE_CONN_FAILED, reason, u.RetryCount,
                        u.PoolName, u.TargetName, u.NodeName, step == Step::Lost ? u.Convid : nullptr);
    }
    ComLU_FaaTmnPutRecord(FEPI_TABLE_CONNECTION, &u, sizeof u);
    uint32_t rc = 1;
    bool discarded = false;
    if (then == Then::Acquire) rc = ComLU_AcquireConn(tca, u.NodeName, u.TargetName);
    if (then == Then::Discard) {
        rc = ComLU_DiscardConn(tca, u.NodeName, u.TargetName);
        discarded = rc == 0;
    }
    FEPIConnection now;
    const bool released = then != Then::Acquire || rc != 0;
    if (discarded || (released && ComLU_ReturnConn(&now, u.NodeName, u.TargetName) == 0 &&
                      ComLU_EffectiveAcqStatus(now.AcqStatus, now.RequiredState) == FEPI_RELEASED))
        finishConnectionRelease(tca, u);
}

KOVA_EXPORT void ComLU_FEPISpiNodeAcquired(void *context, const char *node, uint32_t reason) {
    TCA *tca = static_cast<TCA *>(context);
    ComLU_SpiHold hold(tca);
    FEPINode u;
    if (!lockRecord(FEPI_TABLE_NODE, node, 8, &u, sizeof u)) return;
    Then then;
    if (acquired(u, reason, false, &then) == Step::AcquiredWithReason)
        SupER_Log(SUPER_CSZL, kova::msg::QMV109022E, 1, name8(u.NodeName).c_str(), hex(reason).c_str());
    ComLU_FaaTmnPutRecord(FEPI_TABLE_NODE, &u, sizeof u);
    uint32_t rc = 1;
    if (then == Then::Release) rc = ComLU_ReleaseNode(tca, u.NodeName);
    if (then == Then::Discard) rc = ComLU_DiscardNode(tca, u.NodeName);
    if (rc == 0 || u.AcqStatus != FEPI_ACQUIRED) return;
    // The node's connections can be acquired now.
    forEachConnectionOfNode(u.NodeName, [&](const FEPIConnection &c) {
        if (c.RequiredState != FEPI_REQUIRED_RELEASE) ComLU_AcquireConn(tca, c.NodeName, c.TargetName);
    });
}

KOVA_EXPORT void ComLU_FEPISpiNodeReleased(void *context, const char *node, uint32_t reason, uint32_t) {
    TCA *tca = static_cast<TCA *>(context);
    ComLU_SpiHold hold(tca);
    FEPINode u;
    if (!lockRecord(FEPI_TABLE_NODE, node, 8, &u, sizeof u)) return;
    Then then;
    const Step step = released(
        u, reason, [&] { return ComLU_ScheduleNodeAcquireRetry(tca, u.NodeName); }, &then);
    if (step == Step::Lost)
        SupER_Log(SUPER_CSZL, kova::msg::QMV109041E, 1, name8(u.NodeName).c_str(), hex(reason).c_str());
    if (step == Step::Failed) {
        ComLU_SetAcquiringConns(tca, u.NodeName, reason, u.RequiredState);
        SupER_Log(SUPER_CSZL, kova::msg::QMV109023E, 1, name8(u.NodeName).c_str(), hex(reason).c_str());
        ComLU_TDQRecord(tca, EVENT_NODE_FAILED, 0, reason, u.RetryCount, nullptr, nullptr, u.NodeName,
                        nullptr);
    }
    ComLU_FaaTmnPutRecord(FEPI_TABLE_NODE, &u, sizeof u);
    // Every connection of the node that is not released yet is released with it.
    forEachConnectionOfNode(u.NodeName, [&](const FEPIConnection &c) {
        if (c.AcqStatus != FEPI_RELEASED) ComLU_FEPISpiConnReleased(tca, c.NodeName, c.ApplName, reason, 0);
    });
    if (then == Then::Acquire) ComLU_AcquireNode(tca, u.NodeName);
    if (then == Then::Discard) ComLU_DiscardNode(tca, u.NodeName);
}
