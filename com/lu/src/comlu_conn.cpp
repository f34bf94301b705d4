// The connections' life cycle: acquire, release and discard requests, the service and conversation
// status and what follows from them, and the acquires a pool's waiting tasks call for. Every operation
// runs under the SPI lock, holds its connection for update only between its get and its put and calls
// the next step after the put (the lock is recursive; the runtime's callbacks come on another thread).
#include "com/lu/comlu.h"
#include "com/lu/src/comlu_spi.h"

#include "com/lu/comlu_tmn.h"
#include "platform/lurt/lurt.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

namespace {

enum : uint32_t {
    EVENT_CONN_FAILED = 517,
    RC_DISCARDING = 111,
    CALL_SITE_CONN = 1,
};
constexpr char ANY_TARGET[8] = {};

bool isAny(const char *target) {
    return std::memcmp(target, ANY_TARGET, 8) == 0;
}

// Conversations that wait for a started transaction to take them over.
bool waitingGroup(int32_t s) {
    switch (s) {
    case 557:
    case 558:
    case 560:
    case 561:
    case 562:
    case 564:
    case 565:
    case 86:
        return true;
    default:
        return false;
    }
}
// Conversations a task owns.
bool taskOwned(int32_t s) {
    switch (s) {
    case 509:
    case 510:
    case 521:
    case 559:
    case 563:
    case 85:
        return true;
    default:
        return false;
    }
}

bool lockConn(const char *node, const char *target, FEPIConnection *out) {
    char key[16];
    std::memcpy(key, target, 8);
    std::memcpy(key + 8, node, 8);
    uint32_t len = sizeof *out;
    return ComLU_FaaTmnGetRecord(FEPI_TABLE_CONNECTION, FEPI_CONN_KEY_TARGET_NODE, key, out, &len,
                                 FAATMN_MODE_UPDATE, FAATMN_GT_EQUAL, -1) == 0;
}
uint32_t putConn(const FEPIConnection &u) {
    return ComLU_PutBack(FEPI_TABLE_CONNECTION, &u, sizeof u, CALL_SITE_CONN);
}

bool endSessionNamed(const char *pool) {
    FEPIPool p;
    return ComLU_GetByKey0(FEPI_TABLE_POOL, pool, 8, &p, sizeof p) == 0 &&
           std::memcmp(p.PropertySet.EndSession, "    ", 4) != 0;
}

// Asks the runtime to release the locked connection u.
uint32_t releaseNow(TCA *tca, FEPIConnection &u) {
    const uint32_t rc = ComLU_LU0ReleaseConnection(tca, u.NodeName, u.ApplName);
    if (rc == 0)
        u.AcqStatus = FEPI_RELEASING;
    else
        u.RequiredState = FEPI_REQUIRED_NONE;
    return rc;
}

// The end-session transaction of the connection; when it cannot be started the connection is released.
uint32_t scheduleEndSess(TCA *tca, const char *node, const char *target) {
    FEPIConnection c;
    if (ComLU_ReturnConn(&c, node, target) != 0) return FEPI_RC_NO_CONNECTION;
    if (ComLU_FEPIApiScheduleEndSess(tca, &c) == 0) return 0;
    // A transaction that could not be started released the session already.
    if (ComLU_ReturnConn(&c, node, target) == 0 && c.AcqStatus == FEPI_RELEASING) return 0;
    if (!lockConn(node, target, &c)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV109044W, 1, "0xFF1A");
        return FEPI_RC_STORE_FAILED;
    }
    const uint32_t rc = releaseNow(tca, c);
    const uint32_t put = putConn(c);
    return rc != 0 ? rc : put;
}

// Visits a copy of every connection whose key keyNumber starts with the 8-byte name (and, for the pool
// key, the target unless any), in key order.
template <class Visit>
void forEachConnection(uint32_t keyNumber, const char *name, const char *target, Visit &&visit) {
    char key[24] = {};
    std::memcpy(key, name, 8);
    const bool byTarget = target != nullptr && !isAny(target);
    if (byTarget) std::memcpy(key + 8, target, 8);
    const uint32_t prefix = byTarget ? 16 : 8;
    char want[16];
    std::memcpy(want, key, prefix);
    FEPIConnection c;
    for (;;) {
        uint32_t len = sizeof c;
        if (ComLU_FaaTmnGetRecord(FEPI_TABLE_CONNECTION, keyNumber, key, &c, &len, FAATMN_MODE_COPY,
                                  FAATMN_GT_GREATER, 0) != 0 ||
            std::memcmp(key, want, prefix) != 0)
            return;
        if (!visit(c)) return;
    }
}

bool usable(const FEPIConnection &c) {
    return c.ServStatus == FEPI_INSERVICE && c.ConvStatus == FEPI_NOCONV &&
           ComLU_NodeInService(c.NodeName) != 0 && ComLU_TargetInService(c.TargetName) != 0;
}

} // namespace

uint32_t ComLU_AcquireConn(TCA *tca, const char *node, const char *target) {
    ComLU_SpiHold hold(tca);
    FEPIConnection u;
    if (!lockConn(node, target, &u)) {
        ComLU_TDQRecord(tca, EVENT_CONN_FAILED, FEPI_RC_NO_CONNECTION, 0, 0, nullptr, target, node, nullptr);
        return FEPI_RC_NO_CONNECTION;
    }
    uint32_t rc = 0;
    if (u.RequiredState == FEPI_REQUIRED_DISCARD) {
        rc = RC_DISCARDING;
    } else {
        u.RequiredState = FEPI_REQUIRED_ACQUIRE;
        if (u.AcqStatus == FEPI_ACQUIRED) {
            u.RequiredState = FEPI_REQUIRED_NONE;
        } else if ((u.AcqStatus == FEPI_RELEASED && u.ConvStatus == FEPI_NOCONV) ||
                   u.AcqStatus == FEPI_RELEASING) {
            FEPINode n;
            if (ComLU_GetByKey0(FEPI_TABLE_NODE, u.NodeName, 8, &n, sizeof n) != 0) {
                u.RequiredState = FEPI_REQUIRED_NONE;
                rc = FEPI_RC_NO_NODE;
            } else if (n.AcqStatus == FEPI_ACQUIRED) {
                rc = ComLU_LU0AcquireConnection(tca, u.NodeName, u.ApplName);
                if (rc == 0)
                    u.AcqStatus = FEPI_ACQUIRING;
                else
                    u.RequiredState = FEPI_REQUIRED_NONE;
            } else {
                // The node's acquired callback acquires the connection.
                rc = ComLU_AcquireNode(tca, u.NodeName);
                if (rc != 0) u.RequiredState = FEPI_REQUIRED_NONE;
            }
        }
    }
    const uint32_t put = putConn(u);
    if (rc == 0) rc = put;
    if (rc != 0)
        ComLU_TDQRecord(tca, EVENT_CONN_FAILED, rc, 0, 0, u.PoolName, u.TargetName, u.NodeName, nullptr);
    return rc;
}

uint32_t ComLU_ReleaseConn(TCA *tca, const char *node, const char *target, int32_t justRelease) {
    ComLU_SpiHold hold(tca);
    FEPIConnection u;
    if (!lockConn(node, target, &u)) return FEPI_RC_NO_CONNECTION;
    enum class After { Nothing, EndConversation, EndSession } after = After::Nothing;
    uint32_t rc = 0;
    if (u.RequiredState == FEPI_REQUIRED_DISCARD) {
        if (u.AcqStatus == FEPI_ACQUIRED && waitingGroup(u.ConvStatus))
            after = After::EndConversation;
        else
            rc = RC_DISCARDING;
    } else {
        u.RequiredState = FEPI_REQUIRED_RELEASE;
        u.RetryCount = 0;
        if (u.AcqStatus == FEPI_RELEASED) {
            u.RequiredState = FEPI_REQUIRED_NONE;
        } else if (u.AcqStatus == FEPI_ACQUIRING) {
            rc = releaseNow(tca, u);
        } else if (u.AcqStatus == FEPI_ACQUIRED) {
            if (u.ConvStatus == FEPI_NOCONV) {
                if (justRelease == 0 && endSessionNamed(u.PoolName))
                    after = After::EndSession;
                else
                    rc = releaseNow(tca, u);
            } else if (waitingGroup(u.ConvStatus)) {
                after = After::EndConversation;
            }
            // A task's conversation: its end releases the connection.
        }
    }
    const uint32_t put = putConn(u);
    if (rc == 0) rc = put;
    if (after == After::EndConversation) {
        ComLU_SetConnConvStatus(tca, u.NodeName, u.TargetName, FEPI_NOCONV);
        if (std::memcmp(u.Convid, "        ", 8) != 0) {
            FEPIStartInfo info;
            ComLU_FEPISpiRemoveStartInfo(tca, u.Convid, nullptr, &info);
        }
    }
    if (after == After::EndSession) rc = scheduleEndSess(tca, u.NodeName, u.TargetName);
    return rc;
}

uint32_t ComLU_DiscardConn(TCA *tca, const char *node, const char *target) {
    ComLU_SpiHold hold(tca);
    ComLU_SetConnServStatus(tca, node, target, FEPI_OUTSERVICE);
    FEPIConnection u;
    if (!lockConn(node, target, &u)) return FEPI_RC_NO_CONNECTION;
    u.RequiredState = FEPI_REQUIRED_DISCARD;
    uint32_t rc = 0;
    bool endSession = false;
    if (u.AcqStatus == FEPI_RELEASED) {
        char key[16];
        std::memcpy(key, u.TargetName, 8);
        std::memcpy(key + 8, u.NodeName, 8);
        if (ComLU_FaaTmnDeleteRecord(FEPI_TABLE_CONNECTION, FEPI_CONN_KEY_TARGET_NODE, key, -1) != 0) {
            ComLU_FaaTmnUnlockRecord(FEPI_TABLE_CONNECTION, FEPI_CONN_KEY_TARGET_NODE, key);
            return FEPI_RC_STORE_FAILED;
        }
        if (u.SessionBuffer.get() != nullptr) StoRE_RegionDeallocate(u.SessionBuffer.get(), 0);
        rc = ComLU_LU0DeleteConnection(tca, u.NodeName, u.ApplName);
        ComLU_CheckForPoolNodeTargetDelete(tca, u.PoolName, u.NodeName, u.TargetName);
        return rc;
    }
    if (u.AcqStatus == FEPI_ACQUIRING) {
        rc = releaseNow(tca, u);
    } else if (u.AcqStatus == FEPI_ACQUIRED && u.ConvStatus == FEPI_NOCONV) {
        if (endSessionNamed(u.PoolName))
            endSession = true;
        else
            rc = releaseNow(tca, u);
    }
    // Otherwise the end of the conversation or the released callback finishes the discard.
    const uint32_t put = putConn(u);
    if (rc == 0) rc = put;
    if (endSession) rc = scheduleEndSess(tca, u.NodeName, u.TargetName);
    return rc;
}

uint32_t ComLU_SetConnServStatus(TCA *tca, const char *node, const char *target, int32_t servStatus) {
    ComLU_SpiHold hold(tca);
    FEPIConnection u;
    if (!lockConn(node, target, &u)) return FEPI_RC_NO_CONNECTION;
    u.ServStatus =
        servStatus == FEPI_OUTSERVICE && u.ConvStatus != FEPI_NOCONV ? int32_t(FEPI_GOINGOUT) : servStatus;
    const uint32_t rc = putConn(u);
    if (rc != 0) return rc;
    const int32_t acq = ComLU_EffectiveAcqStatus(u.AcqStatus, u.RequiredState);
    const bool around = ComLU_PoolInService(u.PoolName) != 0 && ComLU_NodeInService(u.NodeName) != 0 &&
                        ComLU_TargetInService(u.TargetName) != 0;
    if (acq == FEPI_ACQUIRED && u.ServStatus == FEPI_INSERVICE && u.ConvStatus == FEPI_NOCONV && around) {
        ComLU_FEPIApiHandleWaitingTasks(tca, &u);
    } else if (u.ServStatus == FEPI_INSERVICE) {
        if (acq == FEPI_RELEASED && u.ConvStatus == FEPI_NOCONV && around)
            ComLU_CheckWaitingApps(tca, u.PoolName);
    } else {
        // Out of service: can another connection of the pool still serve its waiting tasks?
        bool toTarget = false, toOthers = false;
        forEachConnection(FEPI_CONN_KEY_POOL, u.PoolName, nullptr, [&](const FEPIConnection &c) {
            if (c.ServStatus == FEPI_INSERVICE)
                (std::memcmp(c.TargetName, u.TargetName, 8) == 0 ? toTarget : toOthers) = true;
            return true;
        });
        if (toTarget)
            ComLU_CheckWaitingApps(tca, u.PoolName);
        else
            ComLU_FEPIApiPoolTargetOutOfService(tca, u.PoolName, toOthers ? u.TargetName : ANY_TARGET);
    }
    return 0;
}

uint32_t ComLU_SetConnConvStatus(TCA *tca, const char *node, const char *target, int32_t convStatus) {
    ComLU_SpiHold hold(tca);
    FEPIConnection u;
    if (!lockConn(node, target, &u)) return FEPI_RC_NO_CONNECTION;
    const int32_t old = u.ConvStatus;
    u.ConvStatus = convStatus;
    if (convStatus != old && (convStatus == 510 || convStatus == 559)) ++u.ConvNum;
    if (!taskOwned(convStatus)) u.TaskId = -1;
    enum class After { Nothing, Acquire, EndSession } after = After::Nothing;
    uint32_t rc = 0;
    if (convStatus == FEPI_NOCONV) {
        if (u.ServStatus == FEPI_GOINGOUT) u.ServStatus = FEPI_OUTSERVICE;
        // The node's, target's and pool's own going out of service ends with their last conversation.
        struct Owner {
            uint32_t table, key, servAt, len;
            const char *name;
        };
        const Owner owners[] = {
            {FEPI_TABLE_NODE, FEPI_CONN_KEY_NODE_TARGET, offsetof(FEPINode, ServStatus), sizeof(FEPINode),
             u.NodeName},
            {FEPI_TABLE_TARGET, FEPI_CONN_KEY_TARGET_NODE, offsetof(FEPITarget, ServStatus),
             sizeof(FEPITarget), u.TargetName},
            {FEPI_TABLE_POOL, FEPI_CONN_KEY_POOL, offsetof(FEPIPool, ServStatus), sizeof(FEPIPool),
             u.PoolName},
        };
        for (const Owner &o : owners) {
            alignas(8) uint8_t rec[sizeof(FEPIPool)];
            char key[8];
            std::memcpy(key, o.name, 8);
            uint32_t len = o.len;
            if (ComLU_FaaTmnGetRecord(o.table, 0, key, rec, &len, FAATMN_MODE_UPDATE, FAATMN_GT_EQUAL, 0) !=
                0)
                continue; // locked by its own release or discard: skipped
            int32_t serv;
            std::memcpy(&serv, rec + o.servAt, 4);
            bool active = false;
            forEachConnection(o.key, o.name, nullptr, [&](const FEPIConnection &c) {
                const bool self = std::memcmp(c.NodeName, u.NodeName, 8) == 0 &&
                                  std::memcmp(c.TargetName, u.TargetName, 8) == 0;
                active = !self && c.ConvStatus != FEPI_NOCONV;
                return !active;
            });
            if (serv == FEPI_GOINGOUT && !active) {
                serv = FEPI_OUTSERVICE;
                std::memcpy(rec + o.servAt, &serv, 4);
                ComLU_PutBack(o.table, rec, o.len, CALL_SITE_CONN);
            } else {
                ComLU_FaaTmnUnlockRecord(o.table, 0, key);
            }
        }
        if (u.RequiredState == FEPI_REQUIRED_RELEASE || u.RequiredState == FEPI_REQUIRED_DISCARD) {
            if (endSessionNamed(u.PoolName) && old != 563 && !waitingGroup(old))
                after = After::EndSession;
            else
                rc = releaseNow(tca, u);
        } else if (u.AcqStatus == FEPI_RELEASED && u.RequiredState == FEPI_REQUIRED_ACQUIRE) {
            after = After::Acquire;
        }
    }
    const uint32_t put = putConn(u);
    if (rc == 0) rc = put;
    if (after == After::Acquire) rc = ComLU_AcquireConn(tca, u.NodeName, u.TargetName);
    if (after == After::EndSession) rc = scheduleEndSess(tca, u.NodeName, u.TargetName);
    return rc;
}

uint32_t ComLU_ActiveConversations(uint32_t keyNumber, const char *name) {
    uint32_t n = 0;
    forEachConnection(keyNumber, name, nullptr, [&](const FEPIConnection &c) {
        n += c.ConvStatus != FEPI_NOCONV;
        return true;
    });
    return n;
}

uint32_t ComLU_NonReleasedConnections(uint32_t keyNumber, const char *name) {
    uint32_t n = 0;
    forEachConnection(keyNumber, name, nullptr, [&](const FEPIConnection &c) {
        n += c.AcqStatus != FEPI_RELEASED;
        return true;
    });
    return n;
}

uint32_t ComLU_NumberOfAcquiringAvailableConns(const char *pool, const char *target) {
    if (ComLU_PoolInService(pool) == 0 || (!isAny(target) && ComLU_TargetInService(target) == 0)) return 0;
    uint32_t n = 0;
    forEachConnection(FEPI_CONN_KEY_POOL, pool, target, [&](const FEPIConnection &c) {
        n += ComLU_EffectiveAcqStatus(c.AcqStatus, c.RequiredState) == FEPI_ACQUIRING && usable(c);
        return true;
    });
    return n;
}

uint32_t ComLU_AcquireConns(TCA *tca, const char *pool, const char *target, uint32_t count) {
    if (count == 0 || ComLU_PoolInService(pool) == 0) return 0;
    uint32_t accepted = 0;
    forEachConnection(FEPI_CONN_KEY_POOL, pool, target, [&](const FEPIConnection &c) {
        if (ComLU_EffectiveAcqStatus(c.AcqStatus, c.RequiredState) == FEPI_RELEASED && usable(c) &&
            ComLU_AcquireConn(tca, c.NodeName, c.TargetName) == 0)
            ++accepted;
        return accepted < count;
    });
    return accepted;
}

uint32_t ComLU_CheckWaitingApps(TCA *tca, const char *pool) {
    ComLU_SpiHold hold(tca);
    int64_t any = ComLU_FEPIApiWaitConvNum(tca, pool, ANY_TARGET);
    FEPIPool p;
    if (ComLU_GetByKey0(FEPI_TABLE_POOL, pool, 8, &p, sizeof p) != 0) return 0;
    uint32_t accepted = 0;
    for (FEPIPoolMember *m = p.TargetList.get(); m != nullptr; m = m->Next.get()) {
        const int64_t w = ComLU_FEPIApiWaitingForTarget(tca, pool, m->Name);
        any -= w;
        const int64_t a = ComLU_NumberOfAcquiringAvailableConns(pool, m->Name);
        if (a < w)
            accepted += ComLU_AcquireConns(tca, pool, m->Name, uint32_t(w - a));
        else
            any -= a - w;
    }
    if (any > 0) accepted += ComLU_AcquireConns(tca, pool, ANY_TARGET, uint32_t(any));
    return accepted;
}

uint32_t ComLU_SetAcquiringConns(TCA *tca, const char *node, uint32_t reason, uint32_t requiredState) {
    ComLU_SpiHold hold(tca);
    forEachConnection(FEPI_CONN_KEY_NODE_TARGET, node, nullptr, [&](const FEPIConnection &c) {
        FEPIConnection u;
        if (c.AcqStatus != FEPI_RELEASED || c.RequiredState != FEPI_REQUIRED_ACQUIRE ||
            !lockConn(c.NodeName, c.TargetName, &u))
            return true;
        u.LastAcqCode = reason;
        u.RequiredState = requiredState;
        if (requiredState == FEPI_REQUIRED_NONE) u.RetryCount = 0;
        putConn(u);
        if (requiredState == FEPI_REQUIRED_NONE) ComLU_CheckWaitingApps(tca, u.PoolName);
        return true;
    });
    return 0;
}
