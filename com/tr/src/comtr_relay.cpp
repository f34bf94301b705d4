// The relay on the terminal-owning side: a transaction defined in another region runs there, the relay
// passing the terminal's input and the routed task's output between them until the routed task ends, and
// ending its own task as the routed one ended (RETURN TRANSID, a message, or an abend).
#include "com/tr/comtr.h"

#include "com/dl/comdl.h"
#include "com/su/comsu.h"
#include "com/su/comsu_bet.h"
#include "com/tr/src/comtr_msg.h"
#include "kon/co/conco.h"
#include "kon/ti/conti.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_hold.h"
#include "reg/re/regre.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_exit.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm.h"
#include "msg/msgids.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

using namespace comtr;

constexpr uint16_t INPUT_MAX = 32768;
// The one RegCO_UseRun result on which ComTR_Relay asks again. Any other result but QMV_OK ends
// the relay with COMTR_RC_NOT_USABLE.
constexpr uint32_t REGCO_USE_BUSY = 0x22A0000Au;
// The receive's own results the relay tells apart.
constexpr uint32_t RECEIVE_TOO_LONG = 0x0F200004u;
// The connection's counts of transactions relayed to its system, all and dynamically routed.
constexpr uint32_t STAT_RELAYED = 0x30024u, STAT_RELAYED_DYNAMIC = 0x30025u;
// How long the relay waits for the partner's next message, unless KOVA_ROUTING_WAIT says otherwise.
constexpr int32_t DEFAULT_WAIT_SECONDS = 300;

TCA_Task &myTask() {
    return TasTA_MyTCA()->Task;
}

// Stores the abend and returns; it does not end the task. The caller has to return QMV_ABEND
// straight away, so that the code stored here is the one the task ends with.
uint32_t abend(const char *code) {
    SupER_StoreAbend(SupER_StrToAb(code, 0));
    return QMV_ABEND;
}

// Seconds the relay waits for the partner (KOVA_ROUTING_WAIT, 0 for no limit).
int32_t waitLimit() {
    const char *text = std::getenv("KOVA_ROUTING_WAIT");
    if (text == nullptr || *text == '\0') return DEFAULT_WAIT_SECONDS;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Trailing characters, a negative number or more than a day fall back to the default: "90"
    // gives 90 and "0" gives 0, but "90s" leaves end on the "s" and gives 300, as does "100000".
    if (*end != '\0' || value < 0 || value > 86400) return DEFAULT_WAIT_SECONDS;
    return int32_t(value);
}

// The relay's waits for its partner are bounded; a wait that ran into the bound says so on CSMT.
class BoundedWait {
  public:
    BoundedWait() : limit_(waitLimit()), before_(ComSU_SetReceiveLimit(limit_)) {}
    // Puts back the limit that ComSU_SetReceiveLimit returned when this one was set, so whichever
    // way ComTR_Relay returns, the task's later receives run under the earlier limit.
    ~BoundedWait() { ComSU_SetReceiveLimit(before_); }
    // Not copyable, since each copy would restore the earlier limit when it went, the first of
    // them while the relay was still waiting.
    BoundedWait(const BoundedWait &) = delete;
    BoundedWait &operator=(const BoundedWait &) = delete;
    // To be called just before each wait. failed() measures from here, so an old start would make
    // a quick failure look like one that ran into the limit.
    void start() { since_ = std::chrono::steady_clock::now(); }
    // After a failed wait: true (logged) when it lasted the limit.
    bool failed(const char *sysId, const char *tranName) const {
        // The limit is recognised by elapsed time, not by a result code: with a limit of 300, a
        // failure after 2 seconds gives false and one after 300 gives true. With a limit of 0 it
        // is false however long the wait was.
        const auto waited = std::chrono::steady_clock::now() - since_;
        if (limit_ <= 0 || waited < std::chrono::seconds(limit_)) return false;
        SupER_Log(SUPER_CSMT, kova::msg::QMV028060E, 1, sysId, tranName, limit_);
        return true;
    }

  private:
    // Declared ahead of before_ because members are initialised in declaration order and before_'s
    // initialiser passes limit_ on.
    int32_t limit_;
    int32_t before_;
    std::chrono::steady_clock::time_point since_{};
};

// Does nothing when no use is held. Clearing RelayUse keeps the same use from being ended twice.
// The connection entry relayInit reaches through this use must not be touched afterwards.
void endRelayUse(TCA_Task &task) {
    ComTR_TaskArea &r = task.TCA_ComSUBET.Routing;
    if (!r.RelayUse) return;
    const uint32_t rc = RegCO_EndUseRun(static_cast<RegDC_UseControl_t *>(r.RelayUse.get()));
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, 212, "A57A", SUPER_HALT_TASK, "RegCO_EndUseRun failed %#x", rc);
    r.RelayUse = nullptr;
}

void setRelaying(RegTE_IEntry *term, uint32_t value) {
    term->Relaying = value;
    ComTR_SetTermDefData(term->Key, term);
}

// The conversation is closed first because closing it still needs the handle.
void endConversation(ComDL_Handle_t handle) {
    ComSU_CloseConv(handle);
    ComDL_DestroyHandle(handle);
}

// The terminal's list of systems it was shipped to, as the remote delete before routing reads it: 0 when
// SysId is not listed, else its state byte.
char shippedState(const char *termId, const char *sysId) {
    uint32_t rc = 0;
    RegDC_Hold hold = RegDC_Hold::byKey(RegTE_Front, termId, 1, &rc);
    if (!hold) return 0;
    char *copy = nullptr;
    if (ComTR_SWE(termId, hold.entry<RegTE_IEntry>(), sysId, COMTR_SWE_COPY, &copy) != QMV_OK ||
        copy == nullptr)
        return 0;
    // The list holds blank-padded ids, so "AB" is looked up as "AB  @", and the character after
    // those five is the state returned. A full 4-character id overwrites all the blanks.
    char key[6] = "    @";
    std::memcpy(key, sysId, strnlen(sysId, 4));
    char state = 0;
    for (const char *p = copy; std::strlen(p) >= 6; p += 6)
        if (std::memcmp(p, key, 5) == 0) {
            state = p[5];
            break;
        }
    release(copy);
    return state;
}

void settleShipped(const char *termId, const char *sysId, uint32_t function) {
    uint32_t rc = 0;
    RegDC_Hold hold = RegDC_Hold::byKey(RegTE_Front, termId, 1, &rc);
    // The result is dropped on purpose: a terminal without an entry, or a list that could not
    // grow, does not stop the routing. The system then stays unlisted or due, and the next routing
    // sends the delete again.
    if (hold) (void)ComTR_SWE(termId, hold.entry<RegTE_IEntry>(), sysId, function, nullptr);
}

// The request checked, the remote delete sent where owed, the conversation allocated and the attach sent
// with the first message: 0 with *handle and *sendFirst (the partner gave the turn straight back), or a
// relay result (COMTR_RC_NOT_ALLOWED only before a handle exists; QMV_ABEND with the abend stored).
uint32_t relayInit(const char *sysId, const char *tranName, uint32_t mode, const void *data, uint16_t length,
                   ComDL_Handle_t *handle, uint32_t *sendFirst, BoundedWait &wait) {
    *handle = 0;
    *sendFirst = 0;
    TCA_Task &task = myTask();
    // ComTR_Relay has stored the use before calling, and it keeps the connection entry available
    // for the whole of this function.
    auto *use = static_cast<RegDC_UseControl_t *>(task.TCA_ComSUBET.Routing.RelayUse.get());
    auto *connection = reinterpret_cast<RegCO_IEntry *>(use->IEntry.get());
    if (ComSU_CheckISCRequest(connection, tranName) == 0 ||
        ComSU_TRAllowedForSysId(connection, tranName) == 0)
        return COMTR_RC_NOT_ALLOWED;
    ComDL_Attributes_t attributes{};
    attributes.SyncLevel = 2;
    ComSU_SetSecurity(&attributes, connection);
    RegTE_IEntry *term = terminalOf(task.PrinFacility);
    char termId[5] = {};
    std::memcpy(termId, term->Key, strnlen(term->Key, 4));
    // A partner still owed a reset gets it with the first message below, so a delete for this one
    // terminal is considered only once the reset is done.
    if (connection->RemoteResetDone != 0) {
        const char state = shippedState(termId, connection->Key);
        // An unlisted system is owed a delete whatever the terminal's kind. A listed one is owed
        // it only when its entry is marked due and InstallKind is 0; an entry marked shipped needs
        // nothing.
        const bool owed = state == 0 || (term->InstallKind == 0 && state == COMTR_SWE_DELETE_DUE);
        if (owed) {
            // The list is settled after the partner took the delete. When sending fails, the entry
            // keeps its state, so the delete is still owed at the next attempt.
            if (const uint32_t rc = ComTR_SendRemDel(connection, term, 0); rc != 0)
                return rc == QMV_ABEND ? QMV_ABEND : uint32_t(COMTR_RC_NOT_ALLOWED);
            settleShipped(termId, connection->Key, state == 0 ? COMTR_SWE_ADD : COMTR_SWE_MARKSHIPPED);
        }
    }
    // With a non-zero mode the attach names CRTE, and the transaction itself travels inside the
    // first message. Neither field gets a terminator here; the zeroed attributes supply what
    // follows a short name.
    std::memcpy(attributes.TransId, mode != 0 ? "CRTE" : tranName, strnlen(mode != 0 ? "CRTE" : tranName, 4));
    std::memcpy(attributes.PartnerName, sysId, strnlen(sysId, 4));
    if (ComDL_CreateHandle(handle) != QMV_OK) return abend("A28D");
    uint32_t reason = 0;
    uint32_t rc = ComDL_Allocate(connection, *handle, &attributes, 0, 0, nullptr, &reason);
    // From here on a failure leaves *handle set, and ComTR_Relay closes and destroys it.
    if (rc != QMV_OK) return ComTR_TORErrorHandling(rc, reason, sysId, tranName);
    // Read once, before ComTR_SetRemReset changes the flag, because the message and the failure
    // paths below need the earlier value. Each later failure sets the flag back to 0, so that the
    // next conversation carries the reset again.
    const bool resetting = connection->RemoteResetDone == 0;
    if (resetting) ComTR_SetRemReset(sysId, 1);
    uint8_t *message = nullptr;
    uint32_t messageLength = 0;
    rc = ComTR_Xform13TermIOData(static_cast<const uint8_t *>(data), data != nullptr ? length : 0, tranName,
                                 resetting ? 1 : 0, COMTR_XFORM_1, mode, sysId, 0, &message, &messageLength);
    if (rc != 0) {
        if (resetting) ComTR_SetRemReset(sysId, 0);
        return rc == QMV_ABEND ? QMV_ABEND : uint32_t(COMTR_RC_NOT_READ);
    }
    uint32_t control = 0;
    wait.start();
    rc = converseMessage(*handle, message, messageLength, &reason, &control);
    // Released before the result is looked at, as neither outcome needs the message any more.
    release(message);
    if (rc == 0) countSent(messageLength);
    if (rc != 0) {
        if (resetting) ComTR_SetRemReset(sysId, 0);
        const uint32_t result = ComTR_TORErrorHandling(rc, reason, sysId, tranName);
        // wait.failed comes first in the condition so that reaching the limit is logged even when
        // the error handling stored an abend. The abend still wins as the result; any other result
        // becomes COMTR_RC_CONVERSATION.
        return wait.failed(sysId, tranName) && result != QMV_ABEND ? uint32_t(COMTR_RC_CONVERSATION) : result;
    }
    *sendFirst = control == 6 || control == 8 ? 1 : 0;
    return 0;
}

// The next message of the partner: 0 with *message (task storage, null for none) and *flags, or the
// relay's result for the receive.
uint32_t receive(ComDL_Handle_t handle, const char *sysId, const char *tranName, void **message,
                 uint32_t *length, uint32_t *flags, BoundedWait &wait) {
    wait.start();
    const uint32_t rc = ComSU_GetFMHMessage(handle, message, length, flags);
    // Tested before the switch, so a wait that reached its limit logs that one message and gives
    // COMTR_RC_CONVERSATION whatever code the receive returned.
    if (rc != QMV_OK && wait.failed(sysId, tranName)) return COMTR_RC_CONVERSATION;
    uint32_t result = 0;
    switch (rc) {
    case QMV_OK:
        break;
    case COMSU_NO_MESSAGE_STORAGE:
        SupER_Log(SUPER_CSMT, kova::msg::QMV028014E, 10, 4);
        result = COMTR_RC_NOT_READ;
        break;
    case RECEIVE_TOO_LONG:
        SupER_Log(SUPER_CSMT, kova::msg::QMV028015E, 11, 4);
        result = COMTR_RC_NOT_READ;
        break;
    case COMSU_RECEIVE_FAILED:
        SupER_Log(SUPER_CSMT, kova::msg::QMV028009E, 12, tranName, sysId);
        result = COMTR_RC_CONVERSATION;
        break;
    default:
        SUPER_FAIL("(a known receive result)", COMPONENT, 213, "A57A", SUPER_HALT_TASK,
                   "Unknown return %#x from ComSU_GetFMHMessage", rc);
        return QMV_ABEND;
    }
    // A receive can succeed and still report that the partner abended, so this comes after the
    // switch and overrides its result. A message already received stays in *message for the caller
    // to release.
    if ((*flags & COMSU_RCV_ABEND) != 0) result = COMTR_RC_PARTNER_GONE;
    return result;
}

} // namespace

// Takes a use of the connection, opens the conversation through relayInit, then handles one
// partner message per round until the conversation ends or something fails. The result is 0, a
// COMTR_RC code, or QMV_ABEND with the abend stored. NextTranId needs room for 5 characters. Mode
// is 0 for a transaction's own task and non-zero for a routing session.
KOVA_EXPORT uint32_t ComTR_Relay(const char *SysId, const char *TranName, const void *Data, uint16_t Length,
                                 int32_t Mode, char *NextTranId, uint8_t *Immediate) {
    TCA *tca = TasTA_MyTCA();
    // Fields of the TCA are read by offset, so a TCA laid out with another size than this module
    // was built with would give wrong values everywhere below.
    SUPER_ASSERT(tca->SizeOfTCA == sizeof *tca, COMPONENT, 214, "A57A", SUPER_HALT_TASK,
                 "Mismatched TCA sizes");
    TCA_Task &task = tca->Task;
    // Cleared before the first check, so that every early return leaves the caller with no next
    // transaction.
    NextTranId[0] = '\0';
    *Immediate = 0;
    char tran[5] = {};
    std::memcpy(tran, TranName, strnlen(TranName, 4));
    RegTE_IEntry *term = terminalOf(task.PrinFacility);
    if (term == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV028011E, 20, tran);
        return COMTR_RC_NO_TERMINAL;
    }
    // Folded in the local copy, which is the name used from here on: "pay1" is relayed as "PAY1".
    // The cast matters because toupper is undefined for negative char values.
    if (term->UCTranFlag == 1)
        for (char &c : tran)
            c = char(std::toupper(static_cast<unsigned char>(c)));
    // A region cannot relay to itself. The test stands before the use is taken, so there is
    // nothing to undo.
    if (std::strncmp(SysId, ConCO_RCAptr->Perm.RegionRecord->LocalSysId, 4) == 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028027E, 21, tran, SysId);
        return COMTR_RC_NOT_USABLE;
    }
    RegDC_UseControl_t *use = nullptr;
    uint32_t used = 0;
    do
        used = RegCO_UseRun(SysId, &use);
    while (used == REGCO_USE_BUSY);
    if (used != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028033E, 22, SysId, tran);
        return COMTR_RC_NOT_USABLE;
    }
    ComSU_BET &bet = task.TCA_ComSUBET;
    // Kept in the task's area rather than passed along, since relayInit and endRelayUse both fetch
    // it from there.
    bet.Routing.RelayUse = use;
    bet.Routing.CommAreaReceived = 0;
    // Zeroed first so that a short id leaves no tail of the previous one: "AB" stored over "ABCD"
    // would otherwise read as "ABCD" when the input is sent back.
    std::memset(bet.SysId, 0, sizeof bet.SysId);
    std::memcpy(bet.SysId, SysId, strnlen(SysId, 4));
    setRelaying(term, 1);
    if (ComTR_XformInitIConv(SysId, COMTR_XFORM_1) != 0) return COMTR_RC_NOT_READ;
    BoundedWait wait;
    ComDL_Handle_t handle = 0;
    uint32_t sendFirst = 0;
    uint32_t result = relayInit(SysId, tran, uint32_t(Mode), Data, Length, &handle, &sendFirst, wait);
    if (result != 0) {
        setRelaying(term, 0);
        // A zero handle means relayInit failed before it created a conversation, so there is none
        // to end.
        if (handle != 0) endConversation(handle);
        // The use ends here rather than at task end: a routing session's task goes on after a failure.
        endRelayUse(task);
        return result;
    }
    // The reader may give a longer id than a transaction's; the caller's buffer holds 4 and a NUL.
    char next[COMTR_NEXT_TRAN_MAX + 1] = {};
    void *message = nullptr;
    // One round per partner message. The previous message is released at the top and the last one
    // after the loop, so the breaks below need not free anything.
    for (;;) {
        release(message);
        message = nullptr;
        uint32_t length = 0, flags = 0;
        if (sendFirst == 0) {
            result = receive(handle, SysId, tran, &message, &length, &flags, wait);
            if (result != 0) break;
        } else {
            // The partner handed over the turn without a message to read. This round therefore
            // skips the receive and goes on with a null message, length 0 and the send flag.
            sendFirst = 0;
            flags = COMSU_RCV_SEND;
        }
        // The output shown, the terminal's input goes back and the partner's next answer is awaited.
        wait.start();
        result = ComTR_RelayProcessMessage(handle, static_cast<const uint8_t *>(message), length, flags,
                                           SysId, uint32_t(Mode), tran, next, Immediate, &sendFirst);
        if (result == COMTR_RC_ENDED) result = 0;
        if (result != 0 && result != QMV_ABEND && wait.failed(SysId, tran)) result = COMTR_RC_CONVERSATION;
        if (result != 0 || (flags & COMSU_RCV_DEALLOCATED) != 0) break;
    }
    // No message brought a communication area, so the terminal's is dealt with here:
    // ComTR_RelayMain passes on whatever term->NextCommArea holds and could not tell an old area
    // from a new one.
    if (bet.Routing.CommAreaReceived == 0) ComTR_Xform24FreeCommArea(term, COMTR_XFORM_4);
    setRelaying(term, 0);
    endConversation(handle);
    release(message);
    if (result == 0) {
        const auto *tranDef = static_cast<const RegTR_IEntry *>(task.TranDef.get());
        const bool dynamic = Mode == 0 && tranDef != nullptr && tranDef->Dynamic != 0;
        countOnConnection(SysId, STAT_RELAYED, dynamic ? STAT_RELAYED_DYNAMIC : 0);
        // Cut to the 4 characters a transaction id may have: "ABCDEF" gives "ABCD" with the
        // terminator at index 4, and an empty id gives an empty string.
        std::memcpy(NextTranId, next, strnlen(next, 4));
        NextTranId[strnlen(next, 4)] = '\0';
    } else {
        *Immediate = 0;
    }
    endRelayUse(task);
    return result;
}

// Relays the whole task and turns the relay's result into this task's end: a plain or RETURN
// TRANSID end, a message to the user, or an abend. *Retry is written only when the route goes back
// to the exit, so the caller must clear it beforehand. Input read here stays in *InputData, and a
// second call that is given it does not read the terminal again.
KOVA_EXPORT uint32_t ComTR_RelayMain(const char *TransId, const char *RemoteName, const char *RemoteSysId,
                                     int32_t Dynamic, int32_t *Retry, uint8_t **InputData,
                                     uint16_t *InputLength) {
    TCA_Task &task = myTask();
    char name[5] = {};
    // The remote name wins when there is one; a null or empty one means the transaction has the
    // same name in both regions.
    const char *source = RemoteName != nullptr && RemoteName[0] != '\0' ? RemoteName : TransId;
    std::memcpy(name, source, strnlen(source, 4));
    RegTE_IEntry *term = terminalOf(task.PrinFacility);
    if (term == nullptr) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028011E, 30, name);
        return abend("A28C");
    }
    if (ConTI_GetStartType() == CONTI_STARTTYPE_NONE && task.StartKind != 5 && *InputData == nullptr) {
        void *data = nullptr;
        uint16_t length = 0;
        const uint32_t rc = TerBM_Converse(nullptr, nullptr, &length, &data, INPUT_MAX, 0, 0);
        // A length error is accepted and the relay goes on with the input that was returned. A
        // length without data cannot be relayed.
        if ((rc != QMV_OK && rc != TERBM_ELENGERR) || (length != 0 && data == nullptr)) return abend("A28F");
        *InputData = static_cast<uint8_t *>(data);
        *InputLength = length;
    }
    char next[5] = {};
    uint8_t immediate = 0;
    const uint32_t result = ComTR_Relay(RemoteSysId, name, *InputData, *InputLength, 0, next, &immediate);
    auto *dtr = Dynamic != 0 ? static_cast<TasTA_DTRArea *>(task.DTRArea.get()) : nullptr;
    // A route the exit chose that cannot be used goes back to it, unless it wants to hear no more.
    const auto retried = [&](uint32_t error) {
        if (dtr == nullptr) return false;
        // The exit's area is filled in before RetryOption is looked at, so the error is recorded
        // there even when no retry follows. The reasons passed are 0 for a system not usable, 1
        // for not allowed and 2 for a failed conversation.
        dtr->Function = TASTA_DTR_SELECT_ERROR;
        dtr->ErrorReason = error;
        if (dtr->RetryOption != 0) return false;
        *Retry = 1;
        return true;
    };
    const auto tell = [&](SupER_MessageNumber id) {
        char text[100];
        uint32_t size = sizeof text;
        if (SupER_GetMessage(text, &size, 0, id, RemoteSysId, name) == QMV_OK) TerBM_SendMessage(text);
    };
    // Refusals are told to the user and the task then ends normally, while the other failures
    // abend it. Where a retry is possible it is tried first, and QMV_OK with *Retry set then means
    // "route again", not "done".
    switch (result) {
    case 0:
        break;
    case QMV_ABEND:
        return QMV_ABEND;
    case COMTR_RC_NOT_USABLE:
        if (retried(0)) return QMV_OK;
        tell(kova::msg::QMV028005E);
        break;
    case COMTR_RC_REJECTED:
        tell(kova::msg::QMV028030E);
        break;
    case COMTR_RC_CONVERSATION:
        if (retried(2)) return QMV_OK;
        return abend("A28A");
    case COMTR_RC_PARTNER_GONE:
        if (dtr != nullptr) dtr->Function = TASTA_DTR_ABENDED;
        return abend("A28B");
    case COMTR_RC_NO_TERMINAL:
        return abend("A28C");
    case COMTR_RC_NOT_READ:
        return abend("A28D");
    case COMTR_RC_NOT_SHIPPABLE:
    case COMTR_RC_TERMINAL:
        return abend("A28F");
    case COMTR_RC_TCTUA:
        return abend("A28J");
    case COMTR_RC_NOT_ALLOWED:
        if (retried(1)) return QMV_OK;
        tell(kova::msg::QMV028005E);
        break;
    default:
        SUPER_FAIL("(a known relay result)", COMPONENT, 215, "A57A", SUPER_HALT_TASK,
                   "Bad return from ComTR_Relay %#x", result);
        return QMV_ABEND;
    }
    const bool refused =
        result == COMTR_RC_NOT_USABLE || result == COMTR_RC_REJECTED || result == COMTR_RC_NOT_ALLOWED;
    if (refused && task.StartKind == 5)
        (void)ConTI_AddAID(RemoteSysId, CONTI_AIDTYPE_XCANCEL, task.FacilityId, name, nullptr, nullptr);
    // A refused relay also leaves here, since ComTR_Relay fills in the next id only when it
    // succeeds.
    if (next[0] == '\0') return QMV_OK;
    auto *use = static_cast<RegDC_UseControl_t *>(task.PrinFacility.get());
    void *commArea = nullptr;
    uint16_t commLength = 0;
    // Pointer and length are taken and cleared under the entry's lock, so the area belongs to this
    // task alone from then on and has to be freed on both paths below. If the lock fails, the next
    // transaction is set without an area.
    if (RegTE_LockUsedIEntry(use) == QMV_OK) {
        commArea = term->NextCommArea.get();
        commLength = commArea != nullptr ? term->NextCommAreaLen : 0;
        term->NextCommArea = nullptr;
        term->NextCommAreaLen = 0;
        RegTE_UnlockUsedIEntry(use);
    }
    if (TasPR_IReturn(next, immediate, commLength != 0 ? commArea : nullptr, int16_t(commLength), nullptr,
                      0) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028021E, 31, next);
        if (commArea != nullptr) (void)StoRE_TaskSHFree(commArea);
        return abend("A28E");
    }
    if (commArea != nullptr) {
        const uint32_t rc = StoRE_TaskSHFree(commArea);
        SUPER_ASSERT(rc == QMV_OK, COMPONENT, 216, "A57A", SUPER_HALT_TASK,
                     "Unexpected StoTADealloc failure RC=%x, Address=%#x", rc, uint32_t(uintptr_t(commArea)));
    }
    return QMV_OK;
}
