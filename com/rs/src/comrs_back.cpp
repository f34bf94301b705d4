// The CRSR back end and the transaction's entry: a partner's requests read one by one, each carried out
// here (a start at a terminal of this region becomes a FOOTPRINT of interval control), passed on to the
// region that owns its terminal or transaction, or refused, and each answered.
#include "com/rs/comrs.h"

#include "base/functoken.h"
#include "com/dl/comdl.h"
#include "com/rs/src/comrs_local.h"
#include "com/su/comsu.h"
#include "com/su/comsu_bet.h"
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
#include <memory>

namespace {

using namespace comrs;

constexpr uint32_t SEND_FMH = 2, DEALLOCATE_FLUSH = 6;

// Stores the abend for the task and hands back QMV_ABEND, so a failing path can end in one return
// statement. It does not touch the conversation.
uint32_t abend(const char *code) {
    SupER_StoreAbend(SupER_StrToAb(code, 0));
    return QMV_ABEND;
}

const char *localSysId() {
    return ConCO_RCAptr->Perm.RegionRecord->LocalSysId;
}

// Compares at most four characters and stops at a terminator, so "AB" and "ABC" differ but two
// empty ids are equal. Callers for whom an empty id has its own meaning must test for it
// themselves.
bool same4(const char *a, const char *b) {
    return std::strncmp(a, b, 4) == 0;
}

// Whether a definition of RemoteSysId belongs to a third region: neither this one nor the partner.
bool thirdRegion(const char *remoteSysId, const char *partner) {
    // With this region SYSA and the partner SYSB, only an id such as SYSC gives true. An empty
    // RemoteSysId marks a local definition and gives false.
    return remoteSysId[0] != '\0' && !same4(remoteSysId, localSysId()) && !same4(remoteSysId, partner);
}

// The target must have 5 bytes. It is cleared first, so the result is always terminated even when
// the source is a full four-byte field without a terminator; for the same reason the source must
// not lie in the target.
void copyId(char *to, const char *from) {
    std::memset(to, 0, 5);
    std::memcpy(to, from, strnlen(from, 4));
}

// The partner's next request into task storage (*Length 0: the partner ended the conversation).
uint32_t getRequest(ComDL_Handle_t handle, const char *SysId, uint16_t *Length, void **Message) {
    uint32_t length = 0, flags = 0;
    *Message = nullptr;
    *Length = 0;
    const uint32_t rc = ComSU_GetFMHMessage(handle, Message, &length, &flags);
    if (rc != QMV_OK) {
        // The failure paths here close the conversation before storing the abend, so the caller
        // only has to return the code.
        ComSU_CloseConv(handle);
        if (rc == COMSU_NO_MESSAGE_STORAGE) return abend("A32K");
        if (rc == COMSU_RECEIVE_FAILED) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV032002E, 60, COMDL_CONV_FAILURE, COMDL_PROVIDER_FAILED,
                      SysId);
            return abend("A32A");
        }
        SUPER_FAIL("(ComSU_GetFMHMessage result known)", COMPONENT, 61, "A57A", SUPER_HALT_TASK,
                   "ComSU_GetFMHMessage unexpected error %#x", rc);
        return QMV_ABEND;
    }
    countBytes(INFEV_COUNT_CONV_BYTES_IN, length);
    // An end of conversation without data is the normal finish, not an error. The conversation
    // stays open here, and ComRS_BackEnd closes it when it sees length 0.
    if (*Message == nullptr && (flags & COMSU_RCV_DEALLOCATED) != 0) return QMV_OK;
    // Shared exit for a malformed request: it frees the message, since the caller will not, closes
    // the conversation and logs the number of the check that failed, 62 or 63.
    const auto refuse = [&](int32_t line) {
        if (*Message != nullptr) StoTA_Deallocate(*Message);
        *Message = nullptr;
        ComSU_CloseConv(handle);
        SupER_Log(SUPER_CSMT, kova::msg::QMV032006E, uint32_t(line), SysId);
        return abend("A32E");
    };
    // A message longer than any request is no request.
    if (*Message == nullptr || (flags & COMSU_RCV_DATA) == 0 || length > 0xFFFF) return refuse(62);
    // A reply can be sent only once the partner has given up the right to send. If that indication
    // did not come with the data, it is asked for separately, and a partner that still keeps the
    // right is refused.
    if ((flags & COMSU_RCV_SEND) == 0) {
        uint32_t want = COMSU_RCV_SEND;
        if (ComSU_GetChangeState(handle, &want) != QMV_OK || (want & COMSU_RCV_SEND) == 0) return refuse(63);
    }
    *Length = uint16_t(length);
    return QMV_OK;
}

// Encodes the result and sends it. Bytes are counted only after a successful send; a failed send
// is logged and becomes A32A.
uint32_t sendReply(uint32_t result, ComDL_Handle_t handle, const char *SysId) {
    uint8_t reply[COMRS_REPLY_LENGTH];
    uint16_t length = 0;
    ComRS_Xform3(result, reply, &length);
    uint32_t sub = 0;
    const uint32_t rc = ComDL_SendData(handle, reply, length, SEND_FMH, &sub);
    if (rc == QMV_OK) {
        countBytes(INFEV_COUNT_CONV_BYTES_OUT, length);
        return QMV_OK;
    }
    SupER_Log(SUPER_CSMT, kova::msg::QMV032002E, 64, rc, sub, SysId);
    return abend("A32A");
}

// The transaction that serves the partner under *TranId: the id it has here into *TranId.
uint32_t findTran(const char *SysId, char *TranId, int32_t *Dynamic) {
    // The browse opened here must reach RegTR_EndBrowseRun, so the loop ends through its condition
    // and never returns from inside.
    const uint32_t rc = RegTR_StartBrowseRun();
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, 65, "A57A", SUPER_HALT_TASK,
                 "Bad return %#x from RegTR_StartBrowseRun", rc);
    auto e = std::make_unique<RegTR_IEntry>();
    char key[5] = {}, fallback[5] = {};
    int32_t fallbackDynamic = 0;
    bool preferred = false;
    while (!preferred && RegTR_NextBrowseRun(key, e.get()) == QMV_OK) {
        // A dynamic transaction with no fixed remote system is open to every partner; any other
        // entry must name this partner as its remote system.
        const bool open = e->Dynamic != 0 && e->RemoteSysId[0] == '\0';
        if (!open && !same4(e->RemoteSysId, SysId)) continue;
        // An explicit RemoteName wins over an equal local id. If SYSB asks for PAY1 and LPAY is
        // defined with RemoteName PAY1, *TranId becomes LPAY and the browse stops, even when a
        // PAY1 without RemoteName was seen earlier.
        if (e->RemoteName[0] != '\0' && same4(e->RemoteName, TranId)) {
            preferred = true;
            copyId(TranId, key);
            *Dynamic = e->Dynamic != 0;
        } else if (e->RemoteName[0] == '\0' && same4(key, TranId) && fallback[0] == '\0') {
            // Only the first match by local id is kept, and the browse goes on because a
            // RemoteName match may still follow.
            copyId(fallback, key);
            fallbackDynamic = e->Dynamic != 0;
        }
    }
    RegTR_EndBrowseRun();
    if (preferred) return QMV_OK;
    if (fallback[0] == '\0') return COMRS_ENOTRAN;
    *Dynamic = fallbackDynamic;
    // *TranId needs no change here, as the fallback was chosen for being equal to it.
    return QMV_OK;
}

// The terminal the partner knows as *TermId: the id it has here into *TermId.
uint32_t findTerm(const char *SysId, char *TermId) {
    // Works like findTran, but without open entries: a terminal must belong to the partner. When
    // nothing matches, *TermId keeps the partner's id, which the XCANCEL path relies on.
    const uint32_t rc = RegTE_StartBrowseRun();
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, 66, "A57A", SUPER_HALT_TASK,
                 "Bad return %#x from RegTE_StartBrowseRun", rc);
    auto e = std::make_unique<RegTE_IEntry>();
    char key[5] = {}, fallback[5] = {};
    bool preferred = false;
    while (!preferred && RegTE_NextBrowseRun(key, e.get()) == QMV_OK) {
        // The test for an empty RemoteSysId keeps local terminals out even if SysId itself were
        // empty, since same4 takes two empty ids as equal.
        if (!same4(e->RemoteSysId, SysId) || e->RemoteSysId[0] == '\0') continue;
        if (e->RemoteName[0] != '\0' && same4(e->RemoteName, TermId)) {
            preferred = true;
            copyId(TermId, key);
        } else if (e->RemoteName[0] == '\0' && same4(key, TermId) && fallback[0] == '\0') {
            copyId(fallback, key);
        }
    }
    RegTE_EndBrowseRun();
    if (preferred) return QMV_OK;
    if (fallback[0] == '\0') return COMRS_ENOTERM;
    copyId(TermId, fallback);
    return QMV_OK;
}

// The text sizes are those ComRS_Xform2 fills, terminator included. carryOut rewrites the ids in
// place, so later steps and log lines see the translated ones.
struct Request {
    char TransId[5], TermId[5], Applid[9];
    uint32_t Type, AIDType;
    int32_t Last;
};

// Carries out one request of SysId: the reply's result.
uint32_t carryOut(const char *SysId, Request &q) {
    uint32_t reply = COMRS_REPLY_OK;
    bool passedOn = false;
    RegTE_IEntry terminal{};
    bool haveTerminal = false;
    switch (q.Type) {
    case COMRS_MSG_SCHEDULE:
    case COMRS_MSG_CANCEL: {
        int32_t dynamic = 0;
        if (findTran(SysId, q.TransId, &dynamic) != QMV_OK) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV032009E, 67, SysId, q.TransId, q.TermId);
            reply = COMRS_REPLY_NOTRAN;
            break;
        }
        haveTerminal = RegTE_GetRun(q.TermId, &terminal) == QMV_OK;
        if (!haveTerminal) {
            // Only a schedule needs the terminal. A cancel for an unknown one goes on to the
            // second switch and tries to delete the queued start by its ids.
            if (q.Type == COMRS_MSG_SCHEDULE) {
                SupER_Log(SUPER_CSMT, kova::msg::QMV032022E, 68, SysId, q.TransId, q.TermId);
                reply = COMRS_REPLY_NOTERM;
            }
            break;
        }
        if (!thirdRegion(terminal.RemoteSysId, SysId)) break;
        passedOn = true;
        // A dynamic transaction is not passed on to a third region; the partner is told NOTRAN.
        if (dynamic != 0) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV032030E, 69, SysId, q.TransId, q.TermId);
            reply = COMRS_REPLY_NOTRAN;
            break;
        }
        if (q.Type == COMRS_MSG_CANCEL && terminal.RemoteName[0] != '\0')
            copyId(q.TermId, terminal.RemoteName);
        // An Applid that names this region would be wrong at the next one, so the net name of the
        // terminal's owner replaces it. Clearing all 9 bytes first keeps a name of 8 characters
        // terminated.
        if (ComSU_IsThisMyLocalLUName(q.Applid) != 0) {
            std::memset(q.Applid, 0, sizeof q.Applid);
            std::memcpy(q.Applid, terminal.RemoteNetName, strnlen(terminal.RemoteNetName, 8));
        }
        ConTI_AddAID(terminal.RemoteSysId, q.AIDType, q.TermId, q.TransId, SysId, q.Applid);
        break;
    }
    case COMRS_MSG_REMRESET:
        ComRS_Remreset(SysId);
        break;
    case COMRS_MSG_XCANCEL: {
        RegTR_IEntry tran{};
        // The id is looked up directly, not through findTran. An unknown transaction is no
        // refusal: the second switch still tries to delete the start.
        if (RegTR_GetRun(q.TransId, &tran) != QMV_OK) break;
        if (thirdRegion(tran.RemoteSysId, SysId)) {
            passedOn = true;
            if (tran.RemoteName[0] != '\0') copyId(q.TransId, tran.RemoteName);
            findTerm(SysId, q.TermId);
            ConTI_AddAID(tran.RemoteSysId, q.AIDType, q.TermId, q.TransId, SysId, q.Applid);
        } else {
            findTerm(SysId, q.TermId);
        }
        break;
    }
    default:
        break;
    }
    if (reply != COMRS_REPLY_OK || passedOn) return reply;
    switch (q.Type) {
    case COMRS_MSG_SCHEDULE:
        // The terminal was found by the first switch and is local or the partner's, but the start
        // is taken only if the request was meant for this region's own LU name.
        if (ComSU_IsThisMyLocalLUName(q.Applid) == 0) return COMRS_REPLY_NOTERM;
        ConTI_AddAID(terminal.RemoteSysId, CONTI_AIDTYPE_FOOTPRINT, q.TermId, q.TransId, SysId, q.Applid);
        return COMRS_REPLY_OK;
    case COMRS_MSG_CANCEL:
    case COMRS_MSG_XCANCEL:
        // Finding nothing to cancel is logged but still answered OK.
        if (ConTI_DeleteAID(SysId, CONTI_AIDTYPE_SCHEDULE, q.TermId, q.TransId) != QMV_OK)
            SupER_Log(SUPER_CSMT, kova::msg::QMV032022E, 70, SysId, q.TransId, q.TermId);
        return COMRS_REPLY_OK;
    case COMRS_MSG_REMDEL: {
        uint32_t rc = 0;
        RegDC_Hold hold = RegDC_Hold::byKey(RegTE_Front, q.TermId, 1, &rc);
        // A definition that is already gone counts as deleted.
        if (!hold) return COMRS_REPLY_OK;
        hold.entry<RegTE_IEntry>()->DefinitionStale = 1;
        rc = hold.end();
        SUPER_ASSERT(rc == QMV_OK, COMPONENT, 71, "A57A", SUPER_HALT_TASK, "RegTE %s update failed %#x",
                     q.TermId, rc);
        if (ConTI_DeleteAID(SysId, CONTI_AIDTYPE_ALL, q.TermId, nullptr) != QMV_OK)
            SupER_Log(SUPER_CSMT, kova::msg::QMV032022E, 72, SysId, q.TransId, q.TermId);
        return COMRS_REPLY_OK;
    }
    // A remote reset ends here with OK, its work done in the first switch. An invalid type does
    // not arrive, because ComRS_BackEnd refuses it beforehand.
    default:
        return COMRS_REPLY_OK;
    }
}

} // namespace

KOVA_EXPORT uint32_t ComRS_BackEnd(void) {
    TCA *tca = TasTA_MyTCA();
    SUPER_ASSERT(tca->SizeOfTCA == sizeof(*tca), COMPONENT, 73, "A57A", SUPER_HALT_TASK,
                 "Mismatched TCA sizes");
    ComDL_Handle_t handle = 0;
    ComSU_EIBToAPPC(tca->Task.EIBPtr->EIBTRMID, &handle);
    char sysId[5] = {};
    copyId(sysId, tca->Task.TCA_ComSUBET.SysId);
    RegCO_IEntry partner{};
    const bool client = RegCO_GetRun(sysId, &partner) == QMV_OK && partner.ClientConnection != 0;
    for (;;) {
        uint16_t length = 0;
        void *message = nullptr;
        if (const uint32_t rc = getRequest(handle, sysId, &length, &message); rc != QMV_OK) return rc;
        if (length == 0) {
            ComSU_CloseConv(handle);
            return QMV_OK;
        }
        Request q{};
        const uint32_t read = ComRS_Xform2(static_cast<const uint8_t *>(message), length, q.TransId, q.TermId,
                                           q.Applid, &q.Type, &q.AIDType, &q.Last, sysId);
        // The request's fields are now in q, so the message is freed before the result of reading
        // is tested and both outcomes release it.
        const uint32_t freed = StoTA_Deallocate(message);
        if (read != QMV_OK) {
            ComSU_CloseConv(handle);
            return read;
        }
        SUPER_ASSERT(freed == QMV_OK, COMPONENT, 74, "A57A", SUPER_HALT_TASK, "Bad StoTA_Deallocate return");
        // A client connection may not use the remote scheduler, but it is refused only after its
        // first request has been read.
        if (client || q.Type == COMRS_MSG_INVALID) {
            ComSU_CloseConv(handle);
            SupER_Log(SUPER_CSMT, kova::msg::QMV032008E, 75, sysId);
            return abend("A32E");
        }
        const uint32_t reply = carryOut(sysId, q);
        if (const uint32_t rc = sendReply(reply, handle, sysId); rc != QMV_OK) return rc;
        // The reply goes out before the conversation is ended. Without the last flag the loop
        // waits for the partner's next request.
        if (q.Last != 0) {
            uint32_t sub = 0;
            ComDL_Deallocate(handle, DEALLOCATE_FLUSH, &sub);
            // The sending's result: a refusal the partner was told of is no failure of this task.
            return QMV_OK;
        }
    }
}

KOVA_EXPORT int32_t ComRS_CRSR(int32_t, char **) {
    if (ComSU_ConvertA2EInit() != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV032012E, 76);
        return int32_t(abend("A32J"));
    }
    TCA_Task &task = TasTA_MyTCA()->Task;
    if (task.TCA_ComSUBET.BackEnd != 0) {
        const uint32_t result = ComRS_BackEnd();
        // The connection use is ended whether or not the back end succeeded, and the pointer is
        // cleared so that it cannot be ended twice.
        if (auto *use = static_cast<RegDC_UseControl_t *>(task.TCA_ComSUBET.UsePtr.get())) {
            const uint32_t rc = RegCO_EndUseRun(use);
            SUPER_ASSERT(rc == QMV_OK, COMPONENT, 77, "A57A", SUPER_HALT_TASK, "RegCO_EndUseRun failed %#x",
                         rc);
            task.TCA_ComSUBET.UsePtr = nullptr;
        }
        return int32_t(result);
    }
    // Only an internal start with a matching request id may run the front end; a CRSR started in
    // another way abends with A32L.
    if (std::memcmp(task.ReqId, "DF ", 3) != 0 || ConTI_GetStartType() != CONTI_STARTTYPE_INTERNAL) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV032031E, 78);
        return int32_t(abend("A32L"));
    }
    char sysId[5] = {};
    // The system id follows the first four characters: "DF 0SYSB" gives SYSB. The cleared fifth
    // byte terminates it.
    std::memcpy(sysId, task.ReqId + 4, strnlen(task.ReqId + 4, 4));
    return int32_t(ComRS_BatchedFront(sysId));
}

KOVA_FUNCTOKEN_FIXED(crsr, TASTA_BUILTIN_TOKEN(2), ComRS_CRSR);
