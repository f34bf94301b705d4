// Connections from an application server's side: the listener asked to open one (other servers meanwhile
// wait on the definition) or to close it, the pings that ask whether a partner still answers, and the
// clean-up of the conversations a dead server left.
#include "com/ip/src/comip_conv_int.h"

#include "com/dl/comdl.h"
#include "com/ip/comip.h"
#include "com/ip/comip_control.h"
#include "com/su/comsu.h"
#include "com/su/comsu_xpbuffer.h"
#include "kon/co/conco.h"
#include "kon/co/conco_listn.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/li/regli.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/os/supos_clock.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace comip;

constexpr uint32_t SESSION_TRIES = 32769;
constexpr uint32_t PING_SECONDS = 30;
constexpr uint32_t ANSWER_SECONDS = 600; // an open's connect retries and install exchange stay well inside
constexpr uint32_t RELEASE_SETTLE_SECONDS = 20;
// An allocate's wait for a lost or released connection's definition to settle.
constexpr uint32_t GOING_SECONDS = 30;

void pause(int32_t seconds) {
    const drav_Time t{seconds, 0};
    drav_ThreadSleep(&t);
}

ComSU_XData_t *xdata() {
    return static_cast<ComSU_XData_t *>(ConCO_RCAptr->ComSU_RCA.XData.get());
}

RegCO_IEntry *pin(const char *SysId) {
    void *p = nullptr;
    return RegCO_GetPtrRun(SysId, &p, REGDC_DELTAMODE_CANCEL) == 0 ? static_cast<RegCO_IEntry *>(p) : nullptr;
}
void unpin(RegCO_IEntry *cd) {
    RegCO_DeltaIEntry(cd, nullptr, REGDC_DELTAMODE_QUICK);
}

bool directory(const char *SysId, uint32_t *LisId, uint32_t *ConnId) {
    int32_t lis = 0;
    uint32_t conn = 0, recorded = 0;
    char sysId[5] = "";
    std::strncpy(sysId, SysId, 4);
    if (ComSU_XDQry(&lis, sysId, &conn, &recorded) != 0) return false;
    *LisId = uint32_t(lis);
    *ConnId = conn;
    return true;
}

// A control session to listener lis: 0 and *h, or COMDL_PROVIDER_FAILED.
uint32_t openControl(uint32_t lis, ComSU_XPHandle_t *h, uint32_t *id) {
    for (uint32_t tries = 0; tries < SESSION_TRIES; ++tries) {
        if (ComIP_AllocateSessionID(lis, 0, id) != 0) return COMDL_PROVIDER_FAILED;
        if (ComSU_XPOpen(lis, 0, int32_t(*id), COMSU_XP_UNIQUE, h) == 0) return 0;
    }
    return COMDL_PROVIDER_FAILED;
}

// Sends a control request and waits for the answer into *answer (36 bytes): 0 or the transport's code.
// *Sent says whether the request reached the listener.
uint32_t controlRequest(uint32_t lis, uint32_t connectionId, const char *applId, RegCO_IEntry *cd,
                        ComIP_ControlMsg *answer, bool *sent) {
    *sent = false;
    ComSU_XPHandle_t h{};
    uint32_t id = 0;
    if (openControl(lis, &h, &id) != 0) return COMDL_PROVIDER_FAILED;
    ComSU_XPBuffer request;
    if (request.get(COMIP_CONTROL_LENGTH) != 0) {
        ComSU_XPClose(h);
        return COMDL_PROVIDER_FAILED;
    }
    ComIP_PutControlRequest(request.data<ComIP_ControlMsg>(), uint16_t(id), connectionId, applId, cd);
    if (request.send(h, COMIP_CONTROL_SEND_FLAGS, COMIP_CONTROL_LENGTH) != 0) {
        request.reset();
        ComSU_XPClose(h);
        return COMDL_PROVIDER_FAILED;
    }
    *sent = true;
    void *got = nullptr;
    uint32_t length = 0, rc = 0;
    // A time-limited receive comes back empty while the listener still works on the request.
    for (const uint32_t begin = SupOS_ClockSeconds(); SupOS_ClockSeconds() - begin < ANSWER_SECONDS;) {
        rc = ComSU_XPRecv(h, 0, &got, &length);
        if (rc != 0 || got != nullptr) break;
    }
    const ComSU_XPBuffer reply(got);
    const bool answered = (rc == 0 || rc == COMSU_XP_LASTBUF) && reply && length == COMIP_CONTROL_LENGTH;
    if (answered) std::memcpy(static_cast<void *>(answer), reply.data(), COMIP_CONTROL_LENGTH);
    if (rc != COMSU_XP_LASTBUF) ComSU_XPClose(h);
    if (answered) return 0;
    return rc != 0 && rc != COMSU_XP_LASTBUF ? rc : uint32_t(COMDL_PROVIDER_FAILED);
}

// The listener process of the listener definition of that name, with a port: its pid, or 0.
uint32_t listenerOf(const char *name) {
    void *p = nullptr;
    if (name[0] == '\0' || RegLI_GetPtrRun(name, &p, REGDC_DELTAMODE_CANCEL) != 0) return 0;
    const auto *li = static_cast<const RegLI_IEntry *>(p);
    const ConCO_PIB *pib = li->ProcessBlock.get();
    const uint32_t pid = pib != nullptr && li->TCPService[0] != '\0' ? pib->ProcessId : 0;
    RegLI_DeltaIEntry(p, nullptr, REGDC_DELTAMODE_QUICK);
    return pid;
}

// The definition settled by this server, whose open request never reached the listener.
void settleUnsent(const char *SysId) {
    RegCO_IEntry *cd = pin(SysId);
    if (cd == nullptr)
        SUPER_ABEND_TASK("RegCO_GetPtrRun(SysId) == 0", COMPONENT_CONV, 4,
                         "Unexpected return code %d from RegCO_GetPtrRun", -1);
    {
        SupPR_MutexHold hold(&cd->ConnectionMutex);
        if (cd->ConnectionState == COMIP_CONN_ACQUIRING) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV044016E, 27, SysId);
            cd->ConnectionState = COMIP_CONN_RELEASED;
        } else {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV044016E, 28, SysId);
        }
        cd->AcquireWaiters = 0;
        SupPR_DoCondWakeup(&cd->ConnectionCond, 1, 0);
    }
    unpin(cd);
}

// This server opens the released connection of cd (pinned; given back here, or still pinned, perhaps anew,
// when another server was first).
uint32_t open(RegCO_IEntry *&cd, const char *SysId, uint32_t *LisId, uint32_t *ConnId) {
    // The listener's definition is held with the connection's let go: never two entry locks at once.
    char name[sizeof cd->ListenerName] = "";
    std::memcpy(name, cd->ListenerName, sizeof name - 1);
    unpin(cd);
    const uint32_t lis = listenerOf(name);
    cd = lis != 0 ? pin(SysId) : nullptr;
    if (cd == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV044016E, 26, SysId);
        return COMDL_PROVIDER_FAILED;
    }
    bool mine = false;
    {
        SupPR_MutexHold hold(&cd->ConnectionMutex);
        mine = cd->ConnectionState == COMIP_CONN_RELEASED;
        if (mine) cd->ConnectionState = COMIP_CONN_ACQUIRING;
    }
    if (!mine) return COMIP_DATA_INCOMPLETE; // another server was first: look again
    char applId[9] = "";
    ComSU_GetLocalLUName(cd, applId);
    if (const uint32_t rc = RegCO_DeltaIEntry(cd, nullptr, REGDC_DELTAMODE_QUICK); rc != 0)
        SUPER_ABEND_TASK("RegCO_DeltaIEntry(cd) == 0", COMPONENT_CONV, 5,
                         "Unexpected return code %d from RegCO_DeltaIEntry", int(rc));
    ComIP_ControlMsg answer{};
    bool sent = false;
    uint32_t rc = controlRequest(lis, 0, applId, cd, &answer, &sent);
    if (rc == SUPPR_COND_TIMEDOUT || rc == COMIP_PARTNER_GONE) {
        SupER_ServiceLog("Timed-out while acquiring connection SYSID : <%s> ", SysId);
        rc = COMDL_PROVIDER_FAILED;
    } else if (rc != 0 && sent) {
        SupER_ServiceLog("Error while acquiring connection SYSID : <%s> <%d> ", SysId, int(rc));
        rc = COMDL_PROVIDER_FAILED;
    } else if (rc == 0) {
        rc = answer.Result;
    }
    if (!sent) settleUnsent(SysId);
    if (rc != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV044016E, 29, SysId);
        return rc;
    }
    *ConnId = answer.ConnectionId;
    *LisId = lis;
    return 0;
}

// Wakes the allocates that wait for cd's state to move on (the caller holds its mutex).
void wakeAcquirers(RegCO_IEntry *cd) {
    SUPPR_ASSERT_HELD(&cd->ConnectionMutex);
    if (cd->AcquireWaiters == 0) return;
    cd->AcquireWaiters = 0;
    SupPR_DoCondWakeup(&cd->ConnectionCond, 1, 0);
}

// The state a release leaves: only while it is still the release's "going" (the loss clean-up, or an
// acquire after it, may have moved it on meanwhile); a released definition names no partner.
void settle(RegCO_IEntry *cd, uint32_t state) {
    SupPR_MutexHold hold(&cd->ConnectionMutex);
    if (cd->ConnectionState == COMIP_CONN_GOING) {
        if (state == COMIP_CONN_RELEASED) std::memset(cd->PartnerName, 0, sizeof cd->PartnerName);
        cd->ConnectionState = state;
        wakeAcquirers(cd);
    }
}

} // namespace

namespace {

// A use of a connection definition owned by a scope: it keeps the entry from being discarded (a discard
// finds it in use) while its holder waits on the entry's condition without a hold, which the listener needs
// to settle the state the waiter waits for.
class DefinitionUse {
  public:
    // Turns the hold of cd into a use: false when no use could be had (the hold is ended either way).
    bool take(RegCO_IEntry *cd) {
        return RegCO_DeltaUseIEntry(cd, nullptr, REGDC_DELTAMODE_QUICK, &use_) == 0;
    }
    DefinitionUse() = default;
    DefinitionUse(const DefinitionUse &) = delete;
    DefinitionUse &operator=(const DefinitionUse &) = delete;
    ~DefinitionUse() {
        if (use_ != nullptr) RegCO_EndUseRun(use_);
    }

  private:
    RegDC_UseControl_t *use_ = nullptr;
};

uint32_t stateOf(RegCO_IEntry *cd) {
    SupPR_MutexHold hold(&cd->ConnectionMutex);
    return cd->ConnectionState;
}

} // namespace

KOVA_EXPORT uint32_t ComIP_Acquire(const char *SysId, uint32_t *LisId, uint32_t *ConnId) {
    *LisId = *ConnId = 0;
    RegCO_IEntry *cd = SysId != nullptr ? pin(SysId) : nullptr;
    if (cd == nullptr) return COMDL_PROVIDER_FAILED;
    if (cd->CCINInstalled != 0) {
        unpin(cd);
        return COMDL_PROVIDER_FAILED;
    }
    for (;;) {
        switch (stateOf(cd)) {
        case COMIP_CONN_RELEASED: {
            const uint32_t rc = open(cd, SysId, LisId, ConnId);
            if (rc != COMIP_DATA_INCOMPLETE) return rc;
            break;
        }
        case COMIP_CONN_ACQUIRING: {
            // The hold becomes a use while this server waits: the listener takes the entry to settle the
            // state, and the use keeps it from being discarded under the wait.
            DefinitionUse use;
            if (!use.take(cd)) return COMDL_PROVIDER_FAILED;
            uint32_t now = 0;
            {
                SupPR_MutexHold hold(&cd->ConnectionMutex);
                while (cd->ConnectionState == COMIP_CONN_ACQUIRING) {
                    ++cd->AcquireWaiters;
                    if (SupPR_CondWaitHeld(hold, [&](SupPR_Mutex *m) {
                            return SupPR_CondTimedWait(&cd->ConnectionCond, m, SUPPR_COND_NO_LIMIT);
                        }) != 0)
                        break;
                }
                now = cd->ConnectionState;
            }
            // The open this allocate waited for failed: so does the allocate. Each waiter opening anew in
            // turn would hold its task for another round of connect retries, one after the other.
            if (now == COMIP_CONN_RELEASED) return COMDL_ALLOCATE_FAILED;
            return now == COMIP_CONN_ACQUIRED && directory(SysId, LisId, ConnId)
                       ? 0u
                       : uint32_t(COMDL_PROVIDER_FAILED);
        }
        case COMIP_CONN_ACQUIRED: {
            unpin(cd);
            return directory(SysId, LisId, ConnId) ? 0u : uint32_t(COMDL_PROVIDER_FAILED);
        }
        case COMIP_CONN_GOING: {
            // A lost connection's clean-up, or a release, settles the definition shortly: an allocate that
            // comes meanwhile (a task that has just learnt of the loss) waits for it and then opens anew,
            // instead of failing while the old connection is still being taken away.
            bool settled = true;
            {
                DefinitionUse use;
                if (!use.take(cd)) return COMDL_PROVIDER_FAILED;
                SupPR_MutexHold hold(&cd->ConnectionMutex);
                for (const uint32_t begin = SupOS_ClockSeconds(); cd->ConnectionState == COMIP_CONN_GOING;) {
                    if (SupOS_ClockSeconds() - begin >= GOING_SECONDS) {
                        settled = false;
                        break;
                    }
                    ++cd->AcquireWaiters;
                    // In short slices: a state moved on by a path that wakes nobody is seen all the same.
                    const uint32_t rc = SupPR_CondWaitHeld(
                        hold, [&](SupPR_Mutex *m) { return SupPR_CondTimedWait(&cd->ConnectionCond, m, 1); });
                    if (rc != 0 && rc != SUPPR_COND_TIMEDOUT) {
                        settled = false;
                        break;
                    }
                }
            }
            if (!settled || (cd = pin(SysId)) == nullptr) return COMDL_PROVIDER_FAILED;
            break;
        }
        case COMIP_CONN_INVALID:
            SUPER_ABEND_TASK("state != 1", COMPONENT_CONV, 6, "Invalid CD entry");
            return COMDL_PROVIDER_FAILED;
        default:
            SUPER_ABEND_TASK("state in 1..5", COMPONENT_CONV, 7, "Bad connection value");
            return COMDL_PROVIDER_FAILED;
        }
    }
}

KOVA_EXPORT uint32_t ComIP_Release(RegCO_IEntry *CDPtr) {
    // Every move of the state is made under the definition's mutex, as the lost-connection clean-up makes
    // its mark: a release and a loss of one connection may meet.
    uint32_t before = 0;
    {
        SupPR_MutexHold hold(&CDPtr->ConnectionMutex);
        before = CDPtr->ConnectionState;
        CDPtr->ConnectionState = COMIP_CONN_GOING;
    }
    char sysId[5] = "";
    std::memcpy(sysId, CDPtr->Key, 4);
    uint32_t lis = 0, conn = 0;
    if (!directory(sysId, &lis, &conn)) {
        // An acquired connection the directory no longer names is being lost: its clean-up (which this
        // release's mark kept from marking it) settles the definition from "going".
        if (before != COMIP_CONN_ACQUIRED) settle(CDPtr, before);
        return COMDL_PROVIDER_FAILED;
    }
    ComIP_ControlMsg answer{};
    bool sent = false;
    uint32_t rc = controlRequest(lis, conn, nullptr, nullptr, &answer, &sent);
    // Whether the directory still names the connection this release asked to close.
    const auto named = [&] {
        uint32_t l = 0, c = 0;
        return directory(sysId, &l, &c) && l == lis && c == conn;
    };
    if (!sent) {
        if (before != COMIP_CONN_ACQUIRED || named()) settle(CDPtr, before);
        return COMDL_PROVIDER_FAILED;
    }
    if (rc == SUPPR_COND_TIMEDOUT || rc == COMIP_PARTNER_GONE) {
        SupER_ServiceLog("Timed-out while releasing connection : <%u> ", conn);
        rc = COMDL_UNSUCCESSFUL;
    } else if (rc != 0) {
        SupER_ServiceLog("Error while releasing connection SYSID : <%u> <%d> ", conn, int(rc));
        rc = COMDL_UNSUCCESSFUL;
    }
    // The listener notices the closed connection on its own thread: the definition is released once it
    // took the connection's directory entry away, so that its notice of the loss does not come after.
    for (uint32_t waited = 0; waited < RELEASE_SETTLE_SECONDS * 10 && named(); ++waited) {
        const drav_Time t{0, 100000};
        drav_ThreadSleep(&t);
    }
    settle(CDPtr, COMIP_CONN_RELEASED);
    return rc;
}

KOVA_EXPORT uint32_t ComIP_PingSend(uint32_t LisId, uint32_t ConnId) {
    ComSU_XPHandle_t h{};
    uint32_t rc = COMSU_XP_EDUPLICATE;
    for (uint32_t tries = 0; rc == COMSU_XP_EDUPLICATE && tries < SESSION_TRIES; ++tries) {
        uint32_t id = 0;
        if (ComIP_AllocateSessionID(LisId, ConnId, &id) != 0) return COMDL_PROVIDER_FAILED;
        rc = ComSU_XPOpen(LisId, int32_t(ConnId), int32_t(id), COMSU_XP_UNIQUE, &h);
    }
    if (rc != 0) return rc;
    ComSU_XPBuffer query;
    if (query.get(COMIP_CONN_QUERY_LENGTH) != 0) {
        ComSU_XPClose(h);
        return COMDL_PROVIDER_FAILED;
    }
    ComIP_PutConnQuery(query.data());
    if ((rc = query.send(h, COMSU_XP_TURN | COMSU_XP_LAST, COMIP_CONN_QUERY_LENGTH)) != 0) {
        query.reset();
        ComSU_XPClose(h);
    }
    return rc;
}

namespace {

// Leaves the ping p that the caller joined.
void pingDeregister(ComSU_XDPingBlock_t *p) {
    bool last = false;
    {
        SupPR_MutexHold hold(&p->Mutex);
        if (p->Waiters > 0) --p->Waiters;
        if (p->Answered == 0) {
            p->Answered = 1;
            if (p->Waiters > 0) SupPR_DoCondWakeup(&p->Cond, 1, 1);
        }
        last = p->Waiters == 0 && p->Released != 0;
    }
    if (!last) return;
    SupPR_MutexTerminate(&p->Mutex);
    SupPR_CondTerminate(&p->Cond);
    StoRE_RegionDeallocate(p, 0);
}

} // namespace

KOVA_EXPORT int32_t ComIP_PingClient(const char *SysId) {
    ComSU_XData_t *x = xdata();
    if (x == nullptr || SysId == nullptr) return 0;
    SupPR_MutexHold directory(&x->XDMutex);
    ComSU_XDEntry_t *e = x->XDHead.get();
    for (uint32_t walked = 0; e != nullptr && walked < 100000; e = e->Next.get(), ++walked)
        if (strncmp(e->SysId, SysId, 4) == 0) break;
    if (e == nullptr) return 0;
    const uint32_t lis = e->ListenerPid, conn = uint32_t(e->ConnectionId);
    ComSU_XDPingBlock_t *p = e->PingBlock.get();
    bool sender = false, givenUp = false;
    if (p != nullptr) {
        SupPR_MutexHold joined(&p->Mutex);
        ++p->Waiters;
        givenUp = p->Answered != 0; // an earlier ping timed out: no answer until the connection carries one
    } else {
        void *b = nullptr;
        if (StoRE_RegionAllocate(sizeof *p, nullptr, COMPONENT_CONV, &b) != QMV_OK) return 0;
        p = static_cast<ComSU_XDPingBlock_t *>(b);
        std::memset(b, 0, sizeof *p);
        std::memcpy(p->Tag, "QMV30XDP", 8);
        SupPR_MutexInit(&p->Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, ComSU_XDPingBlock_t::MutexSignature);
        SupPR_CondInit(&p->Cond);
        p->Waiters = 1;
        e->PingBlock = p;
        sender = true;
    }
    directory.unlock();
    if (sender && ComIP_PingSend(lis, conn) != 0) {
        pingDeregister(p);
        return 0;
    }
    const uint32_t begin = SupOS_ClockSeconds();
    bool answered = false, alive = false;
    {
        SupPR_MutexHold hold(&p->Mutex);
        bool slept = false;
        while (p->Answered == 0) {
            const uint32_t spent = SupOS_ClockSeconds() - begin;
            if (spent >= PING_SECONDS) break;
            const uint32_t rc = SupPR_CondWaitHeld(hold, [&](SupPR_Mutex *m) {
                return SupPR_CondTimedWait(&p->Cond, m, int32_t(PING_SECONDS - spent));
            });
            if (rc == SUPPR_COND_NO_STORAGE) {
                hold.unlock();
                pause(int32_t(PING_SECONDS - spent));
                slept = true;
                break;
            }
            if (rc != 0 && rc != SUPPR_COND_TIMEDOUT) break;
        }
        answered = !slept && p->Answered != 0;
        alive = !slept && p->Alive != 0;
    }
    pingDeregister(p);
    if (alive) return 1;
    // Another waiter gave the ping up: the definition is on its way out.
    if (answered && !sender && !givenUp) {
        for (int i = 0; i < 30; ++i) {
            void *gone = nullptr;
            if (RegCO_GetPtrRun(SysId, &gone, REGDC_DELTAMODE_CANCEL) != 0) break;
            unpin(static_cast<RegCO_IEntry *>(gone));
            pause(2);
        }
    }
    return 0;
}

KOVA_EXPORT uint32_t ComIP_PingConversationSend(uint32_t LisId, uint32_t ConnId, uint32_t SessId,
                                                uint32_t Serial) {
    ComSU_XPHandle_t h{};
    if (uint32_t rc = ComSU_XPOpen(LisId, int32_t(ConnId), int32_t(SessId), 0, &h); rc != 0) return rc;
    ComSU_XPBuffer request;
    if (request.get(COMIP_PURGE_LENGTH) != 0) {
        ComSU_XPClose(h);
        return COMDL_PROVIDER_FAILED;
    }
    ComIP_PutPurgeRequest(request.data(), uint16_t(SessId), Serial);
    const uint32_t rc = request.send(h, COMSU_XP_TURN | COMSU_XP_LAST, COMIP_PURGE_LENGTH);
    if (rc != 0) {
        request.reset();
        ComSU_XPClose(h);
    }
    return rc;
}

KOVA_EXPORT uint32_t ComIP_PingConversation(ComSU_XPICB_t *Session) {
    // A control session waits for its listener, which answers within its own limits.
    if (Session->Key.ConnectionId == 0) return 0;
    const ComSU_XPKey_t key = Session->Key;
    if (ComIP_PingConversationSend(key.ListenerPid, uint32_t(key.ConnectionId), key.SessionId, key.Serial) !=
        0)
        return COMDL_PROVIDER_FAILED;
    const bool opener = Session->OpenerPid == uint32_t(getpid());
    ComSU_XPQueue_t &q = opener ? Session->B : Session->A;
    SupPR_Cond &cond = opener ? Session->CondB : Session->CondA;
    uint32_t rc = 0;
    bool queued = false, reply = false;
    {
        SupPR_MutexHold hold(&Session->Mutex);
        ++q.Waiters;
        const uint32_t begin = SupOS_ClockSeconds();
        while (q.Take >= q.Put && Session->ClosePending == 0 && Session->Key.Serial == key.Serial) {
            const uint32_t spent = SupOS_ClockSeconds() - begin;
            if (spent >= PING_SECONDS) {
                rc = SUPPR_COND_TIMEDOUT;
                break;
            }
            rc = SupPR_CondWaitHeld(hold, [&](SupPR_Mutex *m) {
                return SupPR_CondTimedWait(&cond, m, int32_t(PING_SECONDS - spent));
            });
            if (rc != 0 && rc != SUPPR_COND_TIMEDOUT) break;
            rc = 0;
        }
        --q.Waiters;
        queued = q.Put > q.Take;
        if (queued) {
            const ComSU_XPQueueEntry_t &last = q.Entries[q.Put - 1];
            const auto *b = static_cast<const uint8_t *>(last.Buffer.get());
            reply = b != nullptr && last.Length >= COMIP_HEADER_LENGTH && (b[8] & COMIP_CTL_REPLY) != 0;
        }
    }
    if (rc == SUPPR_COND_TIMEDOUT) {
        uint32_t l = 0, c = 0;
        char sysId[5] = "";
        int32_t lis = int32_t(key.ListenerPid);
        c = uint32_t(key.ConnectionId);
        ComSU_XDQry(&lis, sysId, &c, &l);
        return COMIP_PARTNER_GONE;
    }
    if (!queued) return COMDL_PROVIDER_FAILED;
    if (reply) {
        ComSU_XPHandle_t h{};
        if (ComSU_XPGetHandle(key.ListenerPid, key.ConnectionId, key.SessionId, &h) == 0) ComSU_XPClose(h);
        return COMIP_PARTNER_GONE;
    }
    return 0;
}

KOVA_EXPORT void ComIP_CleanUp(TCA *DeadTCA) {
    // One dead server at a time, each on the reaping thread that found it, which owns the provider meanwhile.
    static std::mutex serial;
    std::lock_guard<std::mutex> hold(serial);
    ComIP_Init("AM Recovery");
    ComIP_ProcessState *ps = ComIP_MyProcessState();
    const uint32_t owner = ps->OwnerThread;
    ps->OwnerThread = drav_ThreadSelf();
    ComDL_TCAPerm *dead = ComDL_Words(DeadTCA), *mine = ComDL_Words(TasTA_MyTCA());
    mine->IPChain = dead->IPChain.get();
    dead->IPChain = nullptr;
    const uint32_t pid = uint32_t(DeadTCA->ProcessId);
    uint32_t rc = 0;
    while (rc == 0 && mine->IPChain) {
        auto *c = static_cast<ComIP_ConvId_t *>(mine->IPChain.get());
        ComSU_XPICB_t *icb = c->Handle.ICB.get();
        if (std::memcmp(c->Tag, "QMV44CNV", 8) == 0 && icb != nullptr &&
            StoRE_InRegionStorage(icb, sizeof *icb) != 0) {
            // The reaper's own now, opened or taken over: the reaping of the dead server's sessions that
            // follows would otherwise free the abnormal end sent below before the listener sent it on.
            SupPR_MutexHold session(&icb->Mutex);
            if (icb->OpenerPid == pid) icb->OpenerPid = uint32_t(getpid());
            if (icb->AdoptingServer == pid) icb->AdoptingServer = uint32_t(getpid());
        }
        c->SessionUse = COMIP_SESSION_CLOSES; // nothing of the dead server's is kept for another conversation
        rc = ComIP_DestroyConvId(RegionWord(c));
    }
    mine->IPChain = nullptr; // what is left goes with the dead server's buffers
    ps->OwnerThread = owner;
    ComDL_CleanUpProcess(DeadTCA);
}

KOVA_EXPORT void ComIP_ListenerEnded(uint32_t ListenerPid, const char *ListenerKey) {
    ComSU_XData_t *x = xdata();
    if (x == nullptr || ListenerPid == 0 || ListenerKey == nullptr) return;
    // Its connections as the directory names them: gone with its sockets.
    struct Lost {
        char SysId[5];
        uint32_t ConnectionId;
    };
    std::vector<Lost> lost;
    {
        SupPR_MutexHold directory(&x->XDMutex);
        ComSU_XDEntry_t *e = x->XDHead.get();
        for (uint32_t walked = 0; e != nullptr && walked < 100000; e = e->Next.get(), ++walked)
            if (e->ListenerPid == ListenerPid) {
                Lost l{};
                std::memcpy(l.SysId, e->SysId, 4);
                l.ConnectionId = uint32_t(e->ConnectionId);
                lost.push_back(l);
            }
    }
    // As a lost connection's clean-up does: the definition is going before its sessions close, so that a
    // task that learns of the loss waits for the definition to settle instead of taking the dead entry.
    for (const Lost &l : lost)
        if (RegCO_IEntry *cd = pin(l.SysId)) {
            {
                SupPR_MutexHold hold(&cd->ConnectionMutex);
                if (cd->ConnectionState == COMIP_CONN_ACQUIRED) cd->ConnectionState = COMIP_CONN_GOING;
            }
            unpin(cd);
        }
    ComSU_XPCleanUpProcess(ListenerPid); // its sessions and their readers, its buffers
    for (const Lost &l : lost)
        ComSU_XDDel(int32_t(ListenerPid), l.ConnectionId);
    // No answer or loss notice comes from it any more: every definition over its listener that waits for
    // one is released, and the allocates waiting on it are woken.
    std::vector<std::string> keys;
    if (RegCO_StartBrowseRun() == QMV_OK) {
        char k[8];
        RegCO_IEntry entry;
        while (RegCO_NextBrowseRun(k, &entry) == QMV_OK)
            if (entry.ConnectionType == COMSU_CDTYPE_KOVATCP && entry.CCINInstalled == 0 &&
                strncmp(entry.ListenerName, ListenerKey, sizeof entry.ListenerName) == 0)
                keys.emplace_back(k);
        RegCO_EndBrowseRun();
    }
    for (const std::string &k : keys)
        if (RegCO_IEntry *cd = pin(k.c_str())) {
            {
                SupPR_MutexHold hold(&cd->ConnectionMutex);
                if (cd->ConnectionState == COMIP_CONN_ACQUIRING || cd->ConnectionState == COMIP_CONN_GOING) {
                    cd->ConnectionState = COMIP_CONN_RELEASED;
                    std::memset(cd->PartnerName, 0, sizeof cd->PartnerName);
                    wakeAcquirers(cd);
                }
            }
            unpin(cd);
        }
}
