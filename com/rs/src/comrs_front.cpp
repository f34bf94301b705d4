// The CRSR front end: the entries interval control holds for one system, each turned into a request and
// shipped over one conversation (a remote reset first, the first time since the region started), each
// reply read and the entry settled by it; the system's loss and return reported once each, and the
// successor scheduled at once when the run worked, else after the delay.
#include "com/rs/comrs.h"

#include "com/dl/comdl.h"
#include "com/rs/src/comrs_local.h"
#include "com/su/comsu.h"
#include "com/tr/comtr.h"
#include "kon/co/conco_rca.h"
#include "kon/ti/conti.h"
#include "reg/re/regre.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "sto/ta/stota.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace comrs;

// ComRS_BatchedFront asks for the use of the connection again for as long as it gets this result;
// any other failure ends its loop and makes the system unusable for the run.
constexpr uint32_t REGCO_USE_BUSY = 0x22A0000Au;
constexpr uint32_t SEND_FMH = 2;
// These values serve twice: as the state of the whole run, and as the response handed back to
// interval control for one entry.
enum State : uint32_t { SHIP = 0, HOLD = 1, DROP = 2 };
// Anything but NONE keeps handleEntry from building requests and makes the end of the run clear
// the start flag instead of scheduling a successor.
enum Reason : uint32_t { NONE = 0, UNUSABLE = 1, ITSELF = 2, NOT_BUILT = 3 };

// What one run carries from entry to entry. Connection is a copy taken at the start, so changes
// made later to the connection's own entry do not show in it. Once Result holds a failure it
// stays, and handleEntry sends nothing more.
struct Run {
    const char *SysId;
    RegCO_IEntry Connection{};
    bool HaveConnection = false;
    uint32_t State = SHIP, Reason = NONE;
    ComDL_Handle_t Handle = 0;
    bool Allocated = false;
    uint32_t Result = 0, Provider = 0; // the last conversation result and the provider's code with it
    bool ResetPending = false, WasFailed = false;
};

// What the entry asks for, and whether it may go: its request type, terminal and applid, or response DROP.
uint32_t validate(const Run &r, const ConTI_ShipContext &c, uint32_t *type, char *termId,
                  const char **applid) {
    // Five bytes are the four-character name and its terminating NUL.
    std::memcpy(termId, c.Terminal, 5);
    *applid = c.TOSApplid;
    switch (c.AIDType) {
    case CONTI_AIDTYPE_SCHEDULE: {
        *type = COMRS_MSG_SCHEDULE;
        RegTE_IEntry t{};
        if (RegTE_GetRun(c.Terminal, &t) != QMV_OK || t.DefinitionStale != 0) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV032025E, 40, c.Terminal);
            return DROP;
        }
        // A schedule needs a terminal owned by another system. One with this region's own system
        // id, or with none, has nowhere to be shipped, so the entry is dropped.
        if (std::strncmp(t.RemoteSysId, ConCO_RCAptr->Perm.RegionRecord->LocalSysId, 4) == 0 ||
            t.RemoteSysId[0] == '\0') {
            SupER_Log(SUPER_CSMT, kova::msg::QMV032005E, 41, c.Terminal);
            return DROP;
        }
        // The partner knows the terminal by its own name for it; without a RemoteName the local
        // name copied above stands.
        if (t.RemoteName[0] != '\0') std::memcpy(termId, t.RemoteName, 5);
        // applid points into the connection copy or the context and owns nothing, so both must
        // outlive the building of the request.
        if (c.IsAID == 0) *applid = r.Connection.RemoteLUName;
        return SHIP;
    }
    // This type and the two cancels need no terminal definition: the name and applid go as the
    // entry holds them.
    case CONTI_AIDTYPE_REMDEL:
        *type = COMRS_MSG_REMDEL;
        return SHIP;
    case CONTI_AIDTYPE_CANCEL:
        *type = COMRS_MSG_CANCEL;
        return SHIP;
    case CONTI_AIDTYPE_XCANCEL:
        *type = COMRS_MSG_XCANCEL;
        return SHIP;
    default:
        SUPER_FAIL("(AID type known)", COMPONENT, 42, "A57A", SUPER_HALT_TASK, "Invalid AID type");
        return DROP;
    }
}

// On failure no handle is left in r, so the caller must not deallocate or destroy one; ship
// records that by leaving Allocated false.
uint32_t allocate(Run &r) {
    if (const uint32_t rc = ComDL_CreateHandle(&r.Handle); rc != QMV_OK) return rc;
    ComDL_Attributes_t a{};
    ComSU_SetSecurity(&a, &r.Connection);
    a.SyncLevel = 2;
    // The key may fill all four characters without a NUL, hence the bounded length; a shorter one
    // leaves the zeros of the cleared structure behind it.
    std::memcpy(a.PartnerName, r.Connection.Key, strnlen(r.Connection.Key, 4));
    std::memcpy(a.TransId, "CRSR", 4);
    // The connection is acquired when it is not open yet: the first CRSR toward a partner opens it.
    const uint32_t rc = ComDL_Allocate(&r.Connection, r.Handle, &a, 0, 0, nullptr, &r.Provider);
    if (rc != QMV_OK) {
        ComDL_DestroyHandle(r.Handle);
        r.Handle = 0;
    }
    return rc;
}

// The partner's reply to the request for the entry of c: the entry's response.
uint32_t processReply(const Run &r, const ConTI_ShipContext &c, void *reply, uint32_t length) {
    uint32_t result = COMRS_REPLY_UNKNOWN;
    const uint32_t read = ComRS_Xform4(static_cast<const uint8_t *>(reply), uint16_t(length), &result);
    // The reply buffer belongs to this function and is freed before the outcome is looked at, so
    // nothing below may refer to it.
    const uint32_t freed = StoTA_Deallocate(reply);
    SUPER_ASSERT(freed == QMV_OK, COMPONENT, 43, "A57A", SUPER_HALT_TASK,
                 "Unexpected StoTADealloc failure RC=%x, Address=%#x", freed, unsigned(uintptr_t(reply)));
    if (read != QMV_OK) return DROP;
    switch (result) {
    case COMRS_REPLY_OK:
        return SHIP;
    case COMRS_REPLY_NOTERM:
        SupER_Log(SUPER_CSMT, kova::msg::QMV032007E, 44, c.Terminal, c.TransId, r.SysId);
        return DROP;
    case COMRS_REPLY_NOTRAN:
        SupER_Log(SUPER_CSMT, kova::msg::QMV032021E, 45, c.Terminal, c.TransId, r.SysId);
        return DROP;
    // A retry holds this entry alone: r.State is untouched, so the entries after it are still
    // sent.
    case COMRS_REPLY_RETRY:
        SupER_Log(SUPER_CSMT, kova::msg::QMV032010E, 46, c.TransId, c.Terminal, r.SysId);
        return HOLD;
    default:
        SupER_Log(SUPER_CSMT, kova::msg::QMV032003E, 47, c.TransId, c.Terminal, r.SysId);
        return DROP;
    }
}

// The turn back after a reply: a partner's pending change of state is taken.
void checkReceiveState(ComDL_Handle_t handle) {
    uint32_t state = 0, sub = 0;
    if (ComDL_ExtractState(handle, &state, &sub) != QMV_OK || state != COMDL_STATE_RECEIVE) return;
    uint32_t flags = ~0u;
    ComSU_GetChangeState(handle, &flags);
}

// Steps the conversation until it can be ended. Receive and the three confirm states are worked
// off and the state is read again, since each step may change it. For example, a conversation
// found in receive and then in send takes the partner's change, loops, and is deallocated with
// type 6.
void deallocate(ComDL_Handle_t handle) {
    for (;;) {
        uint32_t state = 0, sub = 0;
        const uint32_t rc = ComDL_ExtractState(handle, &state, &sub);
        SUPER_ASSERT(rc == QMV_OK, COMPONENT, 48, "A57A", SUPER_HALT_TASK, "Extract state failed");
        uint32_t type = 1;
        if (state == COMDL_STATE_RESET) return;
        if (state == COMDL_STATE_RECEIVE) {
            uint32_t flags = ~0u;
            if (ComSU_GetChangeState(handle, &flags) != QMV_OK) return;
            continue;
        }
        if (state == 0x20 || state == 0x40 || state == 0x80) {
            ComDL_Confirmed(handle, &sub);
            continue;
        }
        if (state == COMDL_STATE_SEND) type = 6;
        if (state == COMDL_STATE_FREE) type = 7;
        // Type 1, used for states not singled out above, may fail without harm to the task; types
        // 6 and 7 must succeed.
        const uint32_t ended = ComDL_Deallocate(handle, type, &sub);
        SUPER_ASSERT(type == 1 || ended == QMV_OK, COMPONENT, 49, "A57A", SUPER_HALT_TASK,
                     "Deallocate failed");
        return;
    }
}

// Sends one request and reads its reply: the entry's response (SHIP when the reply says so).
uint32_t ship(Run &r, const ConTI_ShipContext &c, const uint8_t *request, uint16_t length) {
    // The conversation is allocated with the first request that gets this far and reused after it,
    // so a run with nothing valid to send opens none. A failed allocation skips the send and is
    // handled with send failures below.
    if (!r.Allocated) {
        r.Result = allocate(r);
        r.Allocated = r.Result == QMV_OK;
    }
    if (r.Allocated) r.Result = ComDL_SendData(r.Handle, request, length, SEND_FMH, &r.Provider);
    if (r.Result != QMV_OK) {
        r.State = HOLD;
        return HOLD;
    }
    countBytes(INFEV_COUNT_CONV_BYTES_OUT, length);
    // Cleared once the send is accepted, not when the reply arrives; this is also what lets the
    // loop in handleEntry move from the reset to the entry's own request.
    r.ResetPending = false;
    // The first accepted send after a failure proves the partner is back. WasFailed is cleared
    // with the report because a second one would flip the connection's flag again.
    if (r.WasFailed) {
        r.WasFailed = false;
        ComRS_NotifyStatus(r.SysId, 1);
    }
    void *reply = nullptr;
    uint32_t replyLength = 0, flags = 0;
    const uint32_t received = ComSU_GetFMHMessage(r.Handle, &reply, &replyLength, &flags);
    // processReply takes over the buffer and frees it; the paths below free it themselves.
    if (received == QMV_OK && reply != nullptr && (flags & (COMSU_RCV_DATA | COMSU_RCV_COMPLETE)) != 0) {
        countBytes(INFEV_COUNT_CONV_BYTES_IN, replyLength);
        const uint32_t response = processReply(r, c, reply, replyLength);
        checkReceiveState(r.Handle);
        return response;
    }
    if (reply != nullptr) StoTA_Deallocate(reply);
    // A receive that returns normally but brings no usable data also counts as a conversation
    // failure, which stops further sending in this run.
    r.Result = COMDL_CONV_FAILURE;
    // An abend at the partner drops the entry, whereas a lost connection holds it. The provider
    // code set here also decides whether judge logs the failure.
    if (received == QMV_OK && (flags & COMSU_RCV_ABEND) != 0) {
        r.Provider = COMDL_SENSE_DEALLOC_ABEND_PROG;
        return DROP;
    }
    r.Provider = COMDL_CONNECTION_FAILED;
    r.State = HOLD;
    return HOLD;
}

// The entry of c: shipped (with the remote reset before it when one is owed) or not; its response.
uint32_t handleEntry(Run &r, const ConTI_ShipContext &c, uint32_t last) {
    uint32_t response = r.State;
    SUPER_ASSERT(std::strncmp(c.TransId, "CRSR", 4) != 0, COMPONENT, 50, "A57A", SUPER_HALT_TASK,
                 "CRSR given as start transid");
    if (r.Result == QMV_OK && r.Reason == NONE) {
        uint32_t type = 0;
        char termId[5] = {};
        const char *applid = "";
        response = validate(r, c, &type, termId, &applid);
        // Runs at most twice. With a reset owed, the first pass sends REMRESET and sets response
        // back to SHIP whatever the partner answered; ship has cleared ResetPending, so the second
        // pass sends the entry's own request and leaves.
        while (response == SHIP) {
            const bool reset = r.ResetPending;
            uint8_t request[COMRS_REQUEST_LENGTH + COMRS_ATTACH_LENGTH];
            uint16_t length = 0;
            const uint32_t built =
                reset ? ComRS_Xform1("", "", "", 0, 0, COMRS_MSG_REMRESET, request, &length)
                      : ComRS_Xform1(c.TransId, termId, applid, 0, int32_t(last), type, request, &length);
            if (built != QMV_OK) {
                r.Reason = NOT_BUILT;
                r.State = HOLD;
                response = HOLD;
                // judge takes the mark back only for a failed conversation, and here Result is
                // still good, so it is done at once.
                if (reset) ComTR_SetRemReset(r.SysId, 0);
                break;
            }
            response = ship(r, c, request, length);
            if (!reset || r.Result != QMV_OK) break;
            response = SHIP; // the reset went: now the entry's own request
        }
    }
    // An AID is answered with DROP whatever became of it. If its schedule was not shipped, the
    // system it came from is first sent an XCANCEL, naming the transaction by its remote name
    // where it has one.
    if (c.IsAID != 0) {
        RegTR_IEntry tran{};
        if (c.AIDType == CONTI_AIDTYPE_SCHEDULE && response != SHIP && c.OrigSys[0] != '\0' &&
            RegTR_GetRun(c.TransId, &tran) == QMV_OK)
            ConTI_AddAID(c.OrigSys, CONTI_AIDTYPE_XCANCEL, c.Terminal,
                         tran.RemoteName[0] != '\0' ? tran.RemoteName : c.TransId, nullptr, c.TOSApplid);
        response = DROP;
    }
    return response;
}

void judge(Run &r) {
    bool failed = false;
    switch (r.Result) {
    case COMDL_PROGRAM_ERROR:
    case COMDL_ALLOCATE_FAILURE:
    case COMDL_CONV_UNUSABLE:
        failed = true;
        break;
    case COMDL_PARAMETER_ERROR:
    case COMDL_CONV_FAILURE:
        failed = true;
        // A plain connection failure gets no message here; the status report below covers it.
        if (r.Provider != COMDL_CONNECTION_FAILED)
            SupER_Log(SUPER_CSMT, kova::msg::QMV032001E, 51, r.SysId, r.Result, r.Provider);
        break;
    default:
        break;
    }
    // WasFailed means the loss was reported by an earlier run, so it is not reported again.
    if (failed && !r.WasFailed) ComRS_NotifyStatus(r.SysId, 0);
    // A reset that did not go is owed still, whatever was reported before.
    if (failed && r.ResetPending) ComTR_SetRemReset(r.SysId, 0);
}

} // namespace

// The flag is toggled, not set from Reachable, so call this only on a real change. Starting from
// clear, a loss sets it and a return clears it; two losses in a row would leave it clear.
KOVA_EXPORT void ComRS_NotifyStatus(const char *SysId, int32_t Reachable) {
    SupER_Log(SUPER_CONSOLE, Reachable != 0 ? kova::msg::QMV032028I : kova::msg::QMV032027I, 52, SysId);
    if (RegDC_Hold hold = holdConnection(SysId)) {
        uint16_t &status = hold.entry<RegCO_IEntry>()->RemSchedStatus;
        status = uint16_t(status ^ COMRS_STATUS_FAILED);
    }
}

// Takes the use of the connection, then the running flag, ships the entries, and gives both back
// before returning QMV_OK, which is the result on every path.
KOVA_EXPORT uint32_t ComRS_BatchedFront(const char *SysId) {
    Run r;
    r.SysId = SysId;
    RegDC_UseControl_t *use = nullptr;
    uint32_t used = 0;
    do
        used = RegCO_UseRun(SysId, &use);
    while (used == REGCO_USE_BUSY);
    bool running = false;
    if (used != QMV_OK) {
        r.State = DROP;
        r.Reason = UNUSABLE;
        SupER_Log(SUPER_CSMT, kova::msg::QMV032024E, 53, SysId);
    } else {
        r.HaveConnection = RegCO_GetRun(SysId, &r.Connection) == QMV_OK;
        r.WasFailed = (r.Connection.RemSchedStatus & COMRS_STATUS_FAILED) != 0;
        if (std::strncmp(SysId, ConCO_RCAptr->Perm.RegionRecord->LocalSysId, 4) == 0) {
            r.State = DROP;
            r.Reason = ITSELF;
            SupER_Log(SUPER_CSMT, kova::msg::QMV032014E, 54, SysId);
        } else if (r.Connection.InService == REGCO_INSERVICE_NO ||
                   ComSU_CheckISCRequest(&r.Connection, TasTA_MyTCA()->Task.TranId) == 0) {
            r.State = HOLD;
        }
        int32_t set = 0;
        const uint32_t rc = ComRS_SetRunning(SysId, &set);
        SUPER_ASSERT(rc == QMV_OK, COMPONENT, 55, "A57A", SUPER_HALT_TASK, "SetRunning of SysId %s failed",
                     SysId);
        // Another front end is already shipping for this system. The flag is its own, so only the
        // use taken here is given back.
        if (set == 0) {
            RegCO_EndUseRun(use);
            return QMV_OK;
        }
        running = true;
    }
    ConTI_ShipContext c{};
    std::memcpy(c.Terminal, "EVLN", 5);
    uint32_t last = 1, found = 0;
    if (ConTI_GetShippableICEs(SysId, CONTI_SHIPREQ_FIRST, 0, &c, &last, &found) != QMV_OK || found == 0) {
        ComRS_ClearRunning(SysId);
        // With no work left the start flag goes too, otherwise later requests would find a start
        // outstanding and schedule nothing.
        if (found == 0) {
            SupER_ServiceLog("Shippable transactions not found, resetting the Remote scheduler status");
            ComRS_ClearStart(SysId);
        }
        if (use != nullptr) RegCO_EndUseRun(use);
        return QMV_OK;
    }
    // The reset is marked done before it is sent; handleEntry and judge take the mark back when it
    // could not be built or the conversation failed first.
    if (r.HaveConnection && r.Connection.RemoteResetDone == 0 && r.Connection.ClientConnection == 0) {
        r.ResetPending = true;
        ComTR_SetRemReset(SysId, 1);
    }
    for (;;) {
        const uint32_t response = handleEntry(r, c, last);
        // Saved because the next call overwrites last. That call is needed even after the last
        // entry, since it delivers that entry's response.
        const uint32_t wasLast = last;
        if (ConTI_GetShippableICEs(SysId, CONTI_SHIPREQ_NEXT, response, &c, &last, &found) != QMV_OK ||
            wasLast != 0 || found == 0)
            break;
    }
    if (r.Allocated) {
        deallocate(r.Handle);
        ComDL_DestroyHandle(r.Handle);
    }
    judge(r);
    // Must come before the successor is scheduled: one started at once would find the flag still
    // set and leave without shipping.
    if (running) ComRS_ClearRunning(SysId);
    // WorkKnown is 0, so ComRS_Schedule looks for shippable entries itself and starts nothing if
    // there are none. After a good run the delay is 0 minutes; otherwise it is the region's
    // configured delay, or 8 when that is 0.
    if (r.Reason == NONE)
        ComRS_Schedule(SysId, r.State == SHIP && r.Result == QMV_OK ? 1 : 0, 0);
    else
        ComRS_ClearStart(SysId); // the next expiry for the system tries again, so nothing held stays stuck
    if (use != nullptr) RegCO_EndUseRun(use);
    return QMV_OK;
}
