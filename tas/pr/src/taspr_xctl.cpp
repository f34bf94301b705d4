// XCTL and RETURN: the handlers only check and prepare; the program ends when the API entry sees the command
// complete and jumps back to the level's run frame, after which TasPR_IRun switches to NextProg or ends the
// level. RETURN of the first level keeps the terminal's next transaction.
#include "base/procwords.h"
#include "com/su/comsu_bet.h"
#include "inf/ev/infev.h"
#include "pin/ca/pinca.h"
#include "reg/te/regte.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/pr/src/taspr_int.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using taspr::optionGiven;

// Puts the outcome of a command in the task's EIB. RESP2 is zeroed on each call, so no earlier
// value stays beside the new RESP. The default rcode1 of -1 leaves RCODE alone; 0 or more goes
// into its second byte, so 200 is stored as X'C8'. Without an EIB nothing is recorded, and the
// callers still return QMV_CONDITION.
void setResp(uint32_t resp, int rcode1 = -1) {
    uint8_t *eib = taspr::eib();
    if (eib == nullptr) return;
    const uint32_t zero = 0;
    std::memcpy(eib + KOVA_EIB_RESP, &resp, 4);
    std::memcpy(eib + KOVA_EIB_RESP2, &zero, 4);
    if (rcode1 >= 0) eib[KOVA_EIB_RCODE + 1] = uint8_t(rcode1);
}

} // namespace

KOVA_EXPORT uint32_t TasPR_Xctl(PincaOptions *Args) {
    if (Args == nullptr)
        SUPER_ABEND_TASK("Args != nullptr", KOVA_COMP_PR, TASPR_MSN_ASSERT, "PinCA Args pointer NULL");
    if (!optionGiven(Args, KOVA_BIT_XCTL_PROGRAM))
        SUPER_ABEND_TASK("optionGiven(Args, KOVA_BIT_XCTL_PROGRAM)", KOVA_COMP_PR, TASPR_MSN_ASSERT,
                         "PROGRAM not supplied to XCTL");
    if (TCA_Task *monitored = InfEV_MonitoredTask()) InfEV_AddCount(monitored, INFEV_COUNT_XCTLS, 1);
    const PincaValues &v = Args->Values;
    void *commArea = nullptr;
    int16_t length = 0;
    // Both areas are resolved before NextProg is touched, so a bad COMMAREA or INPUTMSG option
    // leaves the level as it was.
    if (taspr::areaOption(Args, KOVA_BIT_XCTL_COMMAREA, KOVA_BIT_XCTL_LENGTH, v.COMMAREA.Ptr, v.LENGTH.Half,
                          "LENGTH expected with XCTL PROGRAM COMMAREA", &commArea, &length) != QMV_OK)
        return QMV_ABEND;
    void *inputMsg = nullptr;
    int16_t inputMsgLen = 0;
    if (taspr::areaOption(Args, KOVA_BIT_XCTL_INPUTMSG, KOVA_BIT_XCTL_INPUTMSGLEN, v.INPUTMSG.Ptr,
                          v.INPUTMSGLEN.Half, "INPUTMSGLEN expected with XCTL PROGRAM INPUTMSG", &inputMsg,
                          &inputMsgLen) != QMV_OK)
        return QMV_ABEND;
    TasPR_ProgramLevel *level = TasPR_Task()->CurrentLevel.get();
    // All zero means that no program takes over, so the record starts empty before TasPR_CheckProg
    // fills it.
    std::memset(static_cast<void *>(&level->NextProg), 0, sizeof level->NextProg);
    // Success leaves a use of the definition in NextProg, which from here on must be ended on each
    // failing path. No SysId is passed, so the program has to be local.
    const uint32_t rc = TasPR_CheckProg(v.PROGRAM.Str, TASPR_CHECK_AUTH_DATABASE_DO_STATS, &level->NextProg,
                                        nullptr, nullptr, nullptr);
    if (rc != QMV_OK) {
        // Whatever a failed check left behind is wiped; a program name still standing here would
        // look like a program to switch to.
        std::memset(static_cast<void *>(&level->NextProg), 0, sizeof level->NextProg);
        if (rc == TASPR_NOT_AUTHORISED) {
            setResp(KOVA_RESP_NOTAUTH);
            return QMV_CONDITION;
        }
        if (rc == TASPR_NOT_AVAILABLE) {
            setResp(KOVA_RESP_PGMIDERR);
            return QMV_CONDITION;
        }
        SUPER_ABEND_TASK("rc is a code of TasPR_CheckProg", KOVA_COMP_PR, TASPR_MSN_ASSERT,
                         "Unexpected return code %#x from TasPR_CheckProg", rc);
    }
    uint32_t failed = TasPR_CommArea(commArea, length, &level->NextProg.CommArea);
    if (failed == QMV_OK) failed = TasPR_InputMsg(inputMsg, inputMsgLen, nullptr, 1);
    if (failed != QMV_OK) {
        // The use is ended before the record is cleared, because the record holds the pointer to
        // it; the other way round the definition would stay in use.
        taspr::endUse(level->NextProg.UsePtr.get());
        std::memset(static_cast<void *>(&level->NextProg), 0, sizeof level->NextProg);
        return failed;
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t TasPR_Return(PincaOptions *Args) {
    if (Args == nullptr)
        SUPER_ABEND_TASK("Args != nullptr", KOVA_COMP_PR, TASPR_MSN_ASSERT, "PinCA Args pointer NULL");
    const PincaValues &v = Args->Values;
    const char *tranId = nullptr;
    void *commArea = nullptr;
    int16_t length = 0;
    uint8_t immediate = 0;
    // COMMAREA, LENGTH and IMMEDIATE are looked at under TRANSID alone. Given without it they are
    // ignored here and do not raise INVREQ.
    if (optionGiven(Args, KOVA_BIT_RETURN_TRANSID)) {
        tranId = v.TRANSID.Str;
        if (optionGiven(Args, KOVA_BIT_RETURN_COMMAREA)) {
            if (!optionGiven(Args, KOVA_BIT_RETURN_LENGTH))
                SUPER_ABEND_TASK("optionGiven(Args, KOVA_BIT_RETURN_LENGTH)", KOVA_COMP_PR, TASPR_MSN_ASSERT,
                                 "LENGTH expected with RETURN TRANSID COMMAREA");
            // A LENGTH of 0 or less drops the COMMAREA as well, so pointer and length stay null
            // and 0 together and keepNext sees a RETURN without a COMMAREA instead of a mismatched
            // pair.
            if (v.LENGTH.Half >= 1) {
                commArea = v.COMMAREA.Ptr;
                length = v.LENGTH.Half;
            }
        }
        if (optionGiven(Args, KOVA_BIT_RETURN_IMMEDIATE)) immediate = 1;
    }
    void *inputMsg = nullptr;
    int16_t inputMsgLen = 0;
    if (optionGiven(Args, KOVA_BIT_RETURN_INPUTMSG)) {
        // The target of a distributed link or an external call has no terminal of its own to give it to.
        if ((TasTA_MyTCA()->Task.TCA_ComSUBET.Flags & COMSU_BET_DPL_TARGET) != 0) {
            setResp(KOVA_RESP_INVREQ, 200);
            return QMV_CONDITION;
        }
        if (!optionGiven(Args, KOVA_BIT_RETURN_INPUTMSGLEN))
            SUPER_ABEND_TASK("optionGiven(Args, KOVA_BIT_RETURN_INPUTMSGLEN)", KOVA_COMP_PR, TASPR_MSN_ASSERT,
                             "LENGTH expected with RETURN INPUTMSG");
        inputMsg = v.INPUTMSG.Ptr;
        // A negative length becomes 0 because the check below casts it to unsigned: -1 would turn
        // into 4,294,967,295 bytes.
        inputMsgLen = v.INPUTMSGLEN.Half < 0 ? 0 : v.INPUTMSGLEN.Half;
    }
    // The areas are checked before TasPR_IReturn, which copies the COMMAREA straight from the
    // program's address.
    if (SupOS_CheckArea(commArea, uint32_t(length), 0) != QMV_OK ||
        SupOS_CheckArea(inputMsg, uint32_t(inputMsgLen), 0) != QMV_OK)
        return QMV_ABEND;
    switch (const uint32_t rc = TasPR_IReturn(tranId, immediate, commArea, length, inputMsg, inputMsgLen)) {
    case QMV_OK:
        return QMV_OK;
    case TASPR_NO_STORAGE:
        // TasPR_IReturn just logs the shortage, so the abend code has to be stored here before
        // QMV_ABEND goes back.
        taspr::storeAbend("A156");
        return QMV_ABEND;
    case TASPR_INVALID_REQUEST:
        setResp(KOVA_RESP_INVREQ);
        return QMV_CONDITION;
    case QMV_ABEND: // the INPUTMSG data could not be placed; the code is stored
        return QMV_ABEND;
    default:
        SUPER_ABEND_TASK("rc is a code of TasPR_IReturn", KOVA_COMP_PR, TASPR_MSN_ASSERT,
                         "Unknown TasPR_IReturn return code %d", int(rc));
    }
    return QMV_ABEND; // not reached: the assertion abends the task
}

namespace {

// Under the hold of the task's terminal definition: the next-transaction fields as the RETURN asks, with the
// COMMAREA copy made for a top-level RETURN; *dropped gets a kept copy that the entry no longer owns.
uint32_t keepNext(RegTE_IEntry &term, const char *tranId, uint8_t immediate, void *commArea,
                  int16_t commAreaLen, bool top, bool crte, void *copy, void **dropped) {
    // Detaches the kept COMMAREA without freeing it: the terminal definition is locked here, and
    // the caller frees the block after the unlock.
    auto drop = [&] {
        *dropped = term.NextCommArea.get();
        term.NextCommArea = nullptr;
        term.NextCommAreaLen = 0;
    };
    // A COMMAREA counts when pointer and length are both present; one without the other is refused
    // below.
    const bool area = commArea != nullptr, length = commAreaLen > 0;
    if (tranId == nullptr) {
        if (term.NextCommArea) {
            drop();
            std::memset(term.NextTransId, 0, sizeof term.NextTransId);
        }
        return area || length ? TASPR_INVALID_REQUEST : QMV_OK;
    }
    // The name is stored before the COMMAREA is judged, so the refusing branches below have to
    // blank it again.
    SupOS_CopyText(term.NextTransId, sizeof term.NextTransId, tranId);
    term.NextImmediate = immediate == 1 ? 1 : 0;
    if (!area && !length) {
        // A top-level RETURN without a COMMAREA discards the one kept earlier, or the next
        // transaction would receive stale data. A lower level leaves it in place.
        if (top) drop();
    } else if (area != length) {
        std::memset(term.NextTransId, 0, sizeof term.NextTransId);
        return TASPR_INVALID_REQUEST;
    } else if (!crte) {
        // A lower level may name the next transaction but not pass it a COMMAREA.
        if (!top) {
            std::memset(term.NextTransId, 0, sizeof term.NextTransId);
            term.NextImmediate = 0;
            return TASPR_INVALID_REQUEST;
        }
        // The old block is detached before the pointer is overwritten; otherwise nothing would
        // refer to it and it could not be freed.
        drop();
        term.NextCommArea = copy;
        term.NextCommAreaLen = uint16_t(commAreaLen);
    }
    return QMV_OK;
}

} // namespace

// RETURN's part that other transactions use too: what the task's terminal keeps for its next transaction,
// and INPUTMSG data for the next RECEIVE.
KOVA_EXPORT uint32_t TasPR_IReturn(const char *TranId, uint8_t Immediate, void *CommArea, int16_t CommAreaLen,
                                   void *InputMsg, int16_t InputMsgLen) {
    TCA *tca = TasTA_MyTCA();
    TCA_TasPR &t = tca->Task.TasPR;
    const TasPR_ProgramLevel *level = t.CurrentLevel.get();
    // A task without any level counts as top, like one whose current level has no predecessor.
    const bool top = level == nullptr || !level->Previous;
    RegDC_UseControl_t *use = taspr::principalFacility();
    RegTE_IEntry *term = taspr::principalTerminal();
    uint32_t rc = QMV_OK;
    // Without a terminal, or with a printer, nothing can be kept: a transaction or COMMAREA is
    // refused, while INPUTMSG is passed over silently.
    if (term == nullptr || term->IsPrinter != 0) {
        if (TranId != nullptr || CommArea != nullptr || CommAreaLen != 0) rc = TASPR_INVALID_REQUEST;
    } else {
        if (InputMsg != nullptr && InputMsgLen > 0) {
            // At the top level INPUTMSG is for the terminal's next transaction, which must be named.
            if (top && TranId == nullptr) return TASPR_INVALID_REQUEST;
            // This runs before the terminal definition is locked, and a failure returns with its
            // next-transaction fields and the task's abend words unchanged.
            rc = TasPR_InputMsg(InputMsg, InputMsgLen, term, 0);
            if (rc != QMV_OK) return rc;
        }
        const bool nothing = TranId == nullptr && CommArea == nullptr && CommAreaLen == 0;
        // A plain RETURN from a lower level skips the terminal. From the top level it still goes
        // on, so that a COMMAREA kept earlier is dropped.
        if (!nothing || top) {
            // Comparing 5 characters takes in the terminating zero, so "CRTE" matches and "CRTEX"
            // does not.
            const bool crte = TranId != nullptr && std::strncmp(TranId, "CRTE", 5) == 0;
            void *copy = nullptr;
            // The same conditions as the branch of keepNext that stores the copy; if the two drift
            // apart, a copy is leaked or a null pointer is kept. Allocating before the lock also
            // lets a shortage return without an unlock.
            if (TranId != nullptr && CommArea != nullptr && CommAreaLen > 0 && !crte && top) {
                if (StoRE_TaskSharedAllocate(uint32_t(CommAreaLen), nullptr, &copy, 0, KOVA_COMP_PR) !=
                        QMV_OK ||
                    copy == nullptr) {
                    SupER_Log(SUPER_CSMT, kova::msg::QMV015004E, TASPR_MSN_TERMINAL);
                    return TASPR_NO_STORAGE;
                }
                std::memcpy(copy, CommArea, size_t(CommAreaLen));
            }
            if (RegTE_LockUsedIEntry(use) != QMV_OK) {
                if (copy != nullptr) StoRE_TaskSHFree(copy);
                SupER_FatalWithMessage("TasPR_IReturn", __LINE__, kova::msg::QMV015015E, TASPR_MSN_TERMINAL,
                                       "A15F", 0, SUPER_HALT_TASK, 0, SUPER_CONSOLE,
                                       "Failed to lock RegTE IEntry");
            }
            void *dropped = nullptr;
            rc = keepNext(*term, TranId, Immediate, CommArea, CommAreaLen, top, crte, copy, &dropped);
            if (RegTE_UnlockUsedIEntry(use) != QMV_OK)
                SupER_FatalWithMessage("TasPR_IReturn", __LINE__, kova::msg::QMV015016E, TASPR_MSN_TERMINAL,
                                       "U1516", 0, SUPER_HALT_REGION, 0, SUPER_CONSOLE,
                                       "Failed to unlock RegTE IEntry");
            // Freed after the unlock, when the definition no longer points to the block.
            if (dropped != nullptr) StoRE_TaskSHFree(dropped);
        }
    }
    // A successful RETURN at any level clears the task's abend state; a refused one leaves it,
    // since the program goes on running.
    if (rc == QMV_OK) {
        t.AbendState = TASPR_ABENDSTATE_NONE;
        t.AbendDumped = 0;
        t.AbendNoDump = 0;
    }
    return rc;
}
