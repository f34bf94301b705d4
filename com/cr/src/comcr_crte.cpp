// CRTE: "CRTE SYSID=xxxx" (or SYSID(xxxx)) opens a routing session with the system of connection xxxx; from
// then on CRTE is the terminal's next transaction, and every transaction typed there is relayed to that
// system until the cancel word ends the session. The session's fields hang on the terminal's entry and
// change only under its lock, which is never held across a terminal read, a relay or a message.
#include "com/cr/comcr.h"

#include "base/functoken.h"
#include "com/tr/comtr.h"
#include "kon/co/conco_rca.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm.h"
#include "ter/sh/tersh_control.h"
#include "msg/msgids.h"

#include <cstring>
#include <string>

namespace {

// Each run of CRTE does one step of a terminal's session and ends, mostly by naming CRTE as the
// terminal's next transaction, so what must outlast a run sits in the ComCR_Session block on the
// terminal's entry. ComCR_CRTE picks the step: no block means startSession, a block means goOn,
// which relays one transaction or hands over to endSession. Steps copy the fields they need out
// under the lock, work on the copies, and lock again to store the outcome. In a task attached by a
// partner's relay, backEnd comes first and usually runs the routed transaction itself.
constexpr int32_t COMPONENT = 31;
constexpr uint16_t INPUT_MAX = 32768;

// Results of ComTR_Relay that relayMessage tells apart. Any other non-zero result gets the message
// of its default case, and RELAY_PARTNER is the one failure after which goOn keeps the session.
constexpr uint32_t RELAY_NOT_USABLE = 0x0E200000u, RELAY_REFUSED = 0x0E200001u,
                   RELAY_CONVERSATION = 0x0E200003u, RELAY_PARTNER = 0x0E200004u,
                   RELAY_NOT_SHIPPABLE = 0x0E200007u;
constexpr uint8_t AID_CLEAR = 0x5F, AID_PA1 = 0x25, AID_PA2 = 0x3E, AID_PA3 = 0x2C;
const char CANCEL_WORD[] = "CANCEL";
const char SIGN_OFF[] = "CSSF"; // the partner's transaction that ends the session there

// Storing the code does not leave the caller: the abend takes effect through the returned
// QMV_ABEND, so callers return this value at once.
int32_t abend(const char *code) {
    SupER_StoreAbend(SupER_StrToAb(code, 0));
    return int32_t(QMV_ABEND);
}

TCA_Task &task() {
    return TasTA_MyTCA()->Task;
}

// Null unless the principal facility is a terminal with an entry. The cast in terminalOf relies on
// this class check, so a use control has to pass through here first.
RegDC_UseControl_t *terminalUse(TCA_Task &t) {
    auto *use = static_cast<RegDC_UseControl_t *>(t.PrinFacility.get());
    return use != nullptr && use->Class == REGDC_CLASS_TE && use->IEntry.get() != nullptr ? use : nullptr;
}

RegTE_IEntry *terminalOf(RegDC_UseControl_t *use) {
    return reinterpret_cast<RegTE_IEntry *>(use->IEntry.get());
}

ComCR_Session *sessionOf(const RegTE_IEntry *e) {
    return static_cast<ComCR_Session *>(e->CRTESession.get());
}

// A message of component 31 to the terminal, with up to two inserts.
void tell(SupER_MessageNumber id, const char *insert = nullptr, const char *second = nullptr) {
    char text[257];
    uint32_t size = sizeof text;
    // An insert of "" counts as given; nullptr is what selects the call without inserts.
    const uint32_t rc = second != nullptr   ? SupER_GetMessage(text, &size, 0, id, insert, second)
                        : insert != nullptr ? SupER_GetMessage(text, &size, 0, id, insert)
                                            : SupER_GetMessage(text, &size, 0, id);
    if (rc == QMV_OK) TerBM_SendMessage(text);
}

bool attention(uint8_t aid) {
    return aid == AID_CLEAR || aid == AID_PA1 || aid == AID_PA2 || aid == AID_PA3;
}

struct Input {
    void *Data = nullptr;   // the input as read
    std::string Text;       // after a set-buffer-address order and leading blanks
    uint16_t Length = 0;    // bytes read (0: the read failed)
    bool ShortRead = false; // an attention key without data
};

Input readData() {
    Input in;
    void *data = nullptr;
    uint16_t length = 0;
    if (TerBM_Converse(nullptr, nullptr, &length, &data, INPUT_MAX - 1, 1, 0) != QMV_OK || data == nullptr)
        return in;
    in.Data = data;
    in.Length = length;
    const auto *b = static_cast<const char *>(data);
    // A set-buffer-address order is the byte 0x11 and two address bytes, hence 3. Text loses it,
    // while Data still points at the input as read, which is what goOn relays.
    size_t at = length >= 3 && uint8_t(b[0]) == 0x11 ? 3 : 0;
    while (at < length && (b[at] == ' ' || b[at] == '\t'))
        ++at;
    in.Text.assign(b + at, length - at);
    in.ShortRead = attention(task().EIBPtr->EIBAID);
    return in;
}

std::string trimmed(std::string s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    s = s.substr(first);
    return s.substr(0, s.find_last_not_of(" \t") + 1);
}

// The sysid of a "CRTE SYSID=xxxx" or "CRTE SYSID(xxxx)" command; false for a syntax error.
bool parseCommand(const std::string &input, std::string *sysId) {
    const std::string text = trimmed(input);
    if (text.size() <= 9) return false;
    const size_t at = text.find("SYSID");
    if (at == std::string::npos) return false;
    // Blanks may stand before the sign: in "CRTE SYSID = rgb" SYSID is found at 5, p becomes 11
    // and the id is "rgb" before it is normalised.
    const size_t p = text.find_first_not_of(" \t", at + 5);
    if (p == std::string::npos) return false;
    std::string id;
    if (text[p] == '=') {
        id = trimmed(text.substr(p + 1));
    } else if (text[p] == '(') {
        const size_t close = text.rfind(')');
        // Nothing but blanks may follow the last parenthesis, so "CRTE SYSID(RGB) X" is a syntax
        // error. The test close < p keeps the length close - p - 1 below from wrapping round.
        if (close == std::string::npos || close < p || !trimmed(text.substr(close + 1)).empty()) return false;
        id = trimmed(text.substr(p + 1, close - p - 1));
    } else {
        return false;
    }
    if (id.empty() || id.size() > 4) return false;
    char key[REGDC_KEY_MAX + 1] = {};
    uint16_t length = 0;
    RegDC_NormaliseKey(REGDC_CLASS_CO, id.c_str(), key, &length);
    *sysId = key;
    // The length is tested again on the normalised key, because startSession copies it into the
    // 5-byte SysId and counts on a zero byte being left at its end.
    return !sysId->empty() && length <= 4;
}

// Runs f on the task's terminal entry under its lock; false when the lock cannot be had.
template <class F> bool underLock(RegDC_UseControl_t *use, F f) {
    // When the lock fails f does not run, and the variables it would have filled keep their
    // initial values. backEnd ignores the result and relies on this: its communication area then
    // stays null.
    if (RegTE_LockUsedIEntry(use) != QMV_OK) return false;
    f(*terminalOf(use));
    RegTE_UnlockUsedIEntry(use);
    return true;
}

// Keeps the session going: the terminal's next input starts CRTE again. A step that returns plain
// QMV_OK instead leaves the terminal without CRTE as its next transaction.
int32_t returnToCRTE(uint8_t immediate = 0, void *commArea = nullptr, uint16_t length = 0) {
    return int32_t(TasPR_IReturn("CRTE", immediate, commArea, int16_t(length), nullptr, 0));
}

int32_t startSession(RegDC_UseControl_t *use) {
    const Input in = readData();
    if (in.Length == 0) return abend("A31B");
    std::string sysId;
    // The refusals from here on come before the block is allocated, so they have nothing to
    // release and end CRTE with no session.
    if (!parseCommand(in.Text, &sysId)) {
        tell(kova::msg::QMV031005E);
        return int32_t(QMV_OK);
    }
    RegCO_IEntry connection{};
    if (RegCO_GetRun(sysId.c_str(), &connection) != QMV_OK) {
        tell(kova::msg::QMV031007E, sysId.c_str());
        return int32_t(QMV_OK);
    }
    if (connection.InService == REGCO_INSERVICE_NO) {
        tell(kova::msg::QMV031019E, sysId.c_str());
        return int32_t(QMV_OK);
    }
    // Comparing 5 characters takes in the terminating zero, so a local id "RGB" does not match
    // "RG" or "RGBX".
    if (std::strncmp(sysId.c_str(), ConCO_RCAptr->Perm.RegionRecord->LocalSysId, 5) == 0) {
        tell(kova::msg::QMV031018E, sysId.c_str());
        return int32_t(QMV_OK);
    }
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(ComCR_Session), "QMV31CRT", COMPONENT, &block) != QMV_OK)
        return abend("A31B");
    auto *s = static_cast<ComCR_Session *>(block);
    // Zeroes matter here: an empty TranId makes the next run read and examine the input, and
    // Routed 0 marks that the partner has run nothing yet.
    std::memset(s, 0, sizeof *s);
    std::memcpy(s->Eyecatcher, "QMV31CRT", 8);
    std::memcpy(s->SysId, sysId.c_str(), sysId.size());
    char termId[5] = {};
    bool own = false;
    // Once this succeeds the block belongs to the entry and is freed through ComCR_ForgetSession.
    // If the lock fails, nothing else points to it and it is freed here.
    if (!underLock(use, [&](RegTE_IEntry &e) {
            e.CRTESession = s;
            std::memcpy(termId, e.Key, 4);
            own = e.RemoteSysId[0] == '\0';
        })) {
        StoRE_RegionDeallocate(s, 0);
        return abend("A31B");
    }
    tell(kova::msg::QMV031009I, sysId.c_str());
    // Done for entries that name no remote system, after the lock is given up. The counterpart
    // with 1 is in endSession and ComCR_CleanUp, so a new way to end a session needs it too.
    if (own) TerSH_ATIControl(termId, 2);
    return returnToCRTE();
}

// The session ends: after the cancel word the remote session is signed off when something was routed.
int32_t endSession(RegDC_UseControl_t *use, bool cancelled) {
    // A copy, because the relay and the messages below need the system id while the lock is not
    // held. Without a block it stays zero, and no sign-off is relayed.
    ComCR_Session s{};
    char termId[5] = {};
    bool own = false;
    if (!underLock(use, [&](RegTE_IEntry &e) {
            if (const ComCR_Session *p = sessionOf(&e)) s = *p;
            std::memcpy(termId, e.Key, 4);
            own = e.RemoteSysId[0] == '\0';
        }))
        return abend("A31B");
    if (cancelled) {
        uint32_t signedOff = 0;
        // If no relay of this session succeeded, there is no remote session to sign off. The 6 is
        // the length of CANCEL_WORD, and what comes back in next and immediate is not used.
        if (s.Routed != 0) {
            char next[5] = {};
            uint8_t immediate = 0;
            signedOff = ComTR_Relay(s.SysId, SIGN_OFF, CANCEL_WORD, 6, 3, next, &immediate);
        }
        // A sign-off that did not run leaves the user signed on in the partner: the user hears of it.
        if (signedOff != 0)
            tell(kova::msg::QMV031021W, s.SysId, SIGN_OFF);
        else
            tell(kova::msg::QMV031004I, s.SysId);
    }
    if (own) TerSH_ATIControl(termId, 1);
    // What the session's last routed transaction left for the next one goes with the session.
    void *left = nullptr;
    // The pointer is taken and cleared in one hold of the lock, and the storage is freed
    // afterwards, so the entry does not point at a freed area.
    if (!underLock(use, [&](RegTE_IEntry &e) {
            ComCR_ForgetSession(&e);
            left = e.NextCommArea.get();
            e.NextCommArea = nullptr;
            e.NextCommAreaLen = 0;
        }))
        return abend("A31B");
    if (left != nullptr) StoRE_TaskSHFree(left);
    return int32_t(QMV_OK);
}

SupER_MessageNumber relayMessage(uint32_t result) {
    switch (result) {
    case RELAY_CONVERSATION:
        return kova::msg::QMV031008E;
    case RELAY_NOT_USABLE:
        return kova::msg::QMV031010E;
    case RELAY_NOT_SHIPPABLE:
        return kova::msg::QMV031015E;
    case RELAY_PARTNER:
        return kova::msg::QMV031016W;
    case RELAY_REFUSED:
        return kova::msg::QMV031020W;
    default:
        return kova::msg::QMV031017E;
    }
}

int32_t goOn(RegDC_UseControl_t *use) {
    ComCR_Session s{};
    // The block is used without a null test: ComCR_CRTE calls goOn after it has found one.
    if (!underLock(use, [&](RegTE_IEntry &e) { s = *sessionOf(&e); })) return abend("A31B");
    Input in;
    // A name is left here when the last relayed transaction set its successor. The input then
    // belongs to that transaction and is not examined, so CANCEL typed at this point is relayed as
    // data.
    const bool named = s.TranId[0] != '\0';
    if (!named) {
        in = readData();
        // Tested before the length, since an attention key can come with no data and would
        // otherwise be reported as a missing transaction.
        if (in.ShortRead) {
            TerBM_Send(nullptr, "1C", 2, 1);
            return returnToCRTE();
        }
        // Six characters are compared, so "CANCEL NOW" ends the session as well.
        if (in.Length != 0 && in.Text.compare(0, 6, CANCEL_WORD) == 0) return endSession(use, true);
        // "RT01 HELLO" gives "RT01", and "ABCDEF" is cut to "ABCD", which with its zero byte just
        // fills TranId.
        std::string tran = in.Text.substr(0, in.Text.find_first_of(" \t"));
        if (tran.size() > 4) tran.resize(4);
        if (in.Length == 0 || tran.empty()) {
            if (in.Length != 0)
                tell(kova::msg::QMV031006E);
            else
                tell(kova::msg::QMV031003W, "");
            return returnToCRTE();
        }
        std::memcpy(s.TranId, tran.c_str(), tran.size() + 1);
        if (!underLock(use, [&](RegTE_IEntry &e) { std::memcpy(sessionOf(&e)->TranId, s.TranId, 5); }))
            return abend("A31B");
    } else {
        void *data = nullptr;
        uint16_t length = 0;
        if (TerBM_Converse(nullptr, nullptr, &length, &data, INPUT_MAX, 1, 1) != QMV_OK) return abend("A31B");
        in.Data = data;
        in.Length = length;
    }
    // Can hold for a named transaction alone, as the other branch has already returned on an
    // attention key. The transaction is then relayed without data.
    const bool none = attention(task().EIBPtr->EIBAID);
    char next[5] = {};
    uint8_t immediate = 0;
    // The fifth argument follows the session's progress: 1 until a relay has succeeded, 2 after
    // that, and 3 for the sign-off in endSession.
    const uint32_t result = ComTR_Relay(s.SysId, s.TranId, none ? nullptr : in.Data, none ? 0 : in.Length,
                                        s.Routed != 0 ? 2 : 1, next, &immediate);
    if (!underLock(use, [&](RegTE_IEntry &e) {
            ComCR_Session *p = sessionOf(&e);
            // Cleared whatever the result, so a failed transaction is not routed again. After a
            // success the name in next, say "RT02", makes the next run take the named branch; an
            // empty one brings it back to reading a command.
            std::memset(p->TranId, 0, sizeof p->TranId);
            if (result == 0) {
                std::memcpy(p->TranId, next, strnlen(next, 4));
                p->Routed = 1;
            }
        }))
        return abend("A31B");
    if (result != 0) {
        const SupER_MessageNumber id = relayMessage(result);
        // Has to agree with relayMessage: a message added there that takes the system id as its
        // insert belongs in this test too.
        const bool withSysId =
            id == kova::msg::QMV031008E || id == kova::msg::QMV031010E || id == kova::msg::QMV031020W;
        tell(id, withSysId ? s.SysId : nullptr);
        // With false, endSession relays no sign-off and tells no end message; the user has just
        // been told the reason.
        if (result != RELAY_PARTNER) return endSession(use, false);
    }
    void *commArea = nullptr;
    uint16_t commLength = 0;
    // Read after the relay and passed on through the return, so the next run starts with the
    // communication area now on the entry.
    if (!underLock(use, [&](RegTE_IEntry &e) {
            commArea = e.NextCommArea.get();
            commLength = e.NextCommAreaLen;
        }))
        return abend("A31B");
    return returnToCRTE(result == 0 ? immediate : 0, commArea, commLength);
}

// On the application-owning side, where a partner's relay attached CRTE: the transaction the relay routes
// runs in this task at the surrogate. COMCR_GO_ON_AS_TERMINAL when CRTE itself is meant, 0, or the result of
// the routed transaction.
uint32_t backEnd() {
    TCA_Task &t = task();
    RegDC_UseControl_t *use = terminalUse(t);
    // A session on this terminal's entry means CRTE was started here, so this run is a step of
    // that session and not a transaction to execute.
    if (use != nullptr && sessionOf(terminalOf(use)) != nullptr) return COMCR_GO_ON_AS_TERMINAL;
    char tran[5] = {};
    std::memcpy(tran, t.TCA_ComSUBET.Routing.RoutedTranId, strnlen(t.TCA_ComSUBET.Routing.RoutedTranId, 4));
    if (tran[0] == '\0') {
        // CLEAR without a transaction name is no error: the routed state on the entry is reset and
        // the relay gets 0, with no message.
        if (t.EIBPtr->EIBAID == AID_CLEAR && use != nullptr) {
            underLock(use, [](RegTE_IEntry &e) { std::memset(e.RoutedStateB, 0, sizeof e.RoutedStateB); });
            return 0;
        }
        tell(kova::msg::QMV031003W, "");
        return 0;
    }
    // The routed name is CRTE itself, typed inside another session: ComCR_CRTE goes on and opens a
    // session from this region.
    if (std::strcmp(tran, "CRTE") == 0) return COMCR_GO_ON_AS_TERMINAL;
    RegTR_IEntry def{};
    if (const uint32_t rc = RegTR_GetRun(tran, &def); rc != QMV_OK) {
        tell(kova::msg::QMV031003W, tran);
        // A sign-off this system cannot run leaves the user signed on here: the session's side hears of it
        // (its output is not shown there).
        return std::strcmp(tran, SIGN_OFF) == 0 ? rc : 0;
    }
    void *commArea = nullptr;
    uint16_t commLength = 0;
    if (use != nullptr)
        underLock(use, [&](RegTE_IEntry &e) {
            commArea = e.NextCommArea.get();
            commLength = commArea != nullptr ? e.NextCommAreaLen : 0;
        });
    return TasTA_Exec(tran, def, 0, 0, t.FacilityId, nullptr, commArea, commLength, 0);
}

} // namespace

KOVA_EXPORT int32_t ComCR_CRTE(int32_t, char **) {
    // Has to come before the terminal steps, which would take the routed transaction's input for a
    // CRTE command.
    if (task().TCA_ComSUBET.BackEnd != 0) {
        const uint32_t result = backEnd();
        if (result != COMCR_GO_ON_AS_TERMINAL) return int32_t(result);
    }
    RegDC_UseControl_t *use = terminalUse(task());
    if (use == nullptr) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV031001E, 1);
        return abend("A31A");
    }
    return sessionOf(terminalOf(use)) == nullptr ? startSession(use) : goOn(use);
}

KOVA_EXPORT void ComCR_ForgetSession(RegTE_IEntry *Entry) {
    // The entry lets go of the block before it is freed. With no session this does nothing, so
    // ComCR_CleanUp can call it for any terminal.
    void *block = Entry->CRTESession.get();
    Entry->CRTESession = nullptr;
    if (block != nullptr) StoRE_RegionDeallocate(block, 0);
}

KOVA_EXPORT void ComCR_CleanUp(TCA_Task *task) {
    SUPER_ASSERT(task != nullptr, COMPONENT, 2, "A57A", SUPER_HALT_TASK, "No TCA available");
    RegDC_UseControl_t *use = terminalUse(*task);
    if (task->FacilityId[0] == '\0' || use == nullptr) return;
    const uint32_t rc = RegTE_LockUsedIEntry(use);
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, 3, "A57A", SUPER_HALT_TASK, "Unexpected RegTE failure %#x", rc);
    RegTE_IEntry &e = *terminalOf(use);
    // Worked out before ComCR_ForgetSession clears the pointer it tests. It is used after the
    // unlock, so TerSH_ATIControl runs without the lock and just for a terminal that had a
    // session.
    const bool held = sessionOf(&e) != nullptr && e.RemoteSysId[0] == '\0';
    ComCR_ForgetSession(&e);
    const uint32_t unlocked = RegTE_UnlockUsedIEntry(use);
    SUPER_ASSERT(unlocked == QMV_OK, COMPONENT, 4, "A57A", SUPER_HALT_TASK, "Unexpected RegTE failure %#x",
                 unlocked);
    if (held) TerSH_ATIControl(task->FacilityId, 1);
}

KOVA_FUNCTOKEN_FIXED(crte, TASTA_BUILTIN_TOKEN(1), ComCR_CRTE);
