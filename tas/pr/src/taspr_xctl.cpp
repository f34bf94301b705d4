// XCTL and RETURN: the handlers only check and prepare; the program ends when the API entry sees the command
// complete and jumps back to the level's run frame, after which TasPR_IRun switches to NextProg or ends the
// level. RETURN of the first level keeps the terminal's next transaction.
#include "pin/ca/pinca.h"
#include "sup/er/super.h"
#include "tas/pr/src/taspr_int.h"
#include "tas/ta/tasta.h"

#include <cstring>

namespace {

bool has(const PincaOptions *o, int bit) {
    return (o->OpMask & (1u << bit)) != 0;
}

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
    if (Args == nullptr) SUPER_ABEND_TASK("FALSE", KOVA_COMP_PR, TASPR_MSN_ASSERT, "PinCA Args pointer NULL");
    if (!has(Args, KOVA_BIT_XCTL_PROGRAM))
        SUPER_ABEND_TASK("FALSE", KOVA_COMP_PR, TASPR_MSN_ASSERT, "PROGRAM not supplied to XCTL");
    const PincaValues &v = Args->Values;
    void *commArea = nullptr;
    int16_t length = 0;
    if (has(Args, KOVA_BIT_XCTL_COMMAREA)) {
        if (!has(Args, KOVA_BIT_XCTL_LENGTH))
            SUPER_ABEND_TASK("FALSE", KOVA_COMP_PR, TASPR_MSN_ASSERT,
                             "LENGTH expected with XCTL PROGRAM COMMAREA");
        commArea = v.COMMAREA.Ptr;
        length = v.LENGTH.Half < 0 ? 0 : v.LENGTH.Half;
    }
    void *inputMsg = nullptr;
    int16_t inputMsgLen = 0;
    if (has(Args, KOVA_BIT_XCTL_INPUTMSG)) {
        if (!has(Args, KOVA_BIT_XCTL_INPUTMSGLEN))
            SUPER_ABEND_TASK("FALSE", KOVA_COMP_PR, TASPR_MSN_ASSERT,
                             "INPUTMSGLEN expected with XCTL PROGRAM INPUTMSG");
        inputMsg = v.INPUTMSG.Ptr;
        inputMsgLen = v.INPUTMSGLEN.Half < 0 ? 0 : v.INPUTMSGLEN.Half;
    }
    TasPR_ProgramLevel *level = TasPR_Task()->CurrentLevel.get();
    const uint32_t rc = TasPR_CheckProg(v.PROGRAM.Str, TASPR_CHECK_AUTH_DATABASE_DO_STATS, &level->NextProg,
                                        nullptr, nullptr, nullptr);
    if (rc != QMV_OK) {
        std::memset(static_cast<void *>(&level->NextProg), 0, sizeof level->NextProg);
        if (rc == TASPR_NOT_AUTHORISED) {
            setResp(70);
            return QMV_CONDITION;
        }
        if (rc == TASPR_NOT_AVAILABLE) {
            setResp(27);
            return QMV_CONDITION;
        }
        SUPER_ABEND_TASK("FALSE", KOVA_COMP_PR, TASPR_MSN_ASSERT,
                         "Unexpected return code %#x from TasPR_CheckProg", rc);
    }
    uint32_t failed = TasPR_CommArea(commArea, length, &level->NextProg.CommArea);
    if (failed == QMV_OK) failed = TasPR_InputMsg(inputMsg, inputMsgLen, nullptr, 1);
    if (failed != QMV_OK) {
        taspr::endUse(level->NextProg.UsePtr.get());
        std::memset(static_cast<void *>(&level->NextProg), 0, sizeof level->NextProg);
        return failed;
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t TasPR_Return(PincaOptions *Args) {
    if (Args == nullptr) SUPER_ABEND_TASK("FALSE", KOVA_COMP_PR, TASPR_MSN_ASSERT, "PinCA Args pointer NULL");
    const PincaValues &v = Args->Values;
    const char *tranId = nullptr;
    void *commArea = nullptr;
    int16_t length = 0;
    uint8_t immediate = 0;
    if (has(Args, KOVA_BIT_RETURN_TRANSID)) {
        tranId = v.TRANSID.Str;
        if (has(Args, KOVA_BIT_RETURN_COMMAREA)) {
            if (!has(Args, KOVA_BIT_RETURN_LENGTH))
                SUPER_ABEND_TASK("FALSE", KOVA_COMP_PR, TASPR_MSN_ASSERT,
                                 "LENGTH expected with RETURN TRANSID COMMAREA");
            if (v.LENGTH.Half >= 1) {
                commArea = v.COMMAREA.Ptr;
                length = v.LENGTH.Half;
            }
        }
        if (has(Args, KOVA_BIT_RETURN_IMMEDIATE)) immediate = 1;
    }
    void *inputMsg = nullptr;
    int16_t inputMsgLen = 0;
    if (has(Args, KOVA_BIT_RETURN_INPUTMSG)) {
        if (!has(Args, KOVA_BIT_RETURN_INPUTMSGLEN))
            SUPER_ABEND_TASK("FALSE", KOVA_COMP_PR, TASPR_MSN_ASSERT, "LENGTH expected with RETURN INPUTMSG");
        inputMsg = v.INPUTMSG.Ptr;
        inputMsgLen = v.INPUTMSGLEN.Half < 0 ? 0 : v.INPUTMSGLEN.Half;
    }
    switch (const uint32_t rc = TasPR_IReturn(tranId, immediate, commArea, length, inputMsg, inputMsgLen)) {
    case QMV_OK:
        return QMV_OK;
    case TASPR_NO_STORAGE:
        taspr::storeAbend("A156");
        return QMV_ABEND;
    case TASPR_INVALID_REQUEST:
        setResp(16);
        return QMV_CONDITION;
    default:
        SUPER_ABEND_TASK("FALSE", KOVA_COMP_PR, TASPR_MSN_ASSERT, "Unknown TasPR_IReturn return code %d",
                         int(rc));
    }
    return QMV_ABEND; // not reached: the assertion abends the task
}

// The terminal's next-transaction fields belong to terminal definitions, which are not built: a task without
// a principal facility (every task so far) can keep nothing for a terminal.
KOVA_EXPORT uint32_t TasPR_IReturn(const char *TranId, uint8_t, void *CommArea, int16_t CommAreaLen,
                                   void *InputMsg, int16_t InputMsgLen) {
    TCA *tca = TasTA_MyTCA();
    uint32_t rc = QMV_OK;
    if (tca->Task.PrinFacility.get() == nullptr) {
        if (TranId != nullptr || CommArea != nullptr || CommAreaLen != 0) rc = TASPR_INVALID_REQUEST;
    } else {
        (void)InputMsg;
        (void)InputMsgLen;
        KOVA_NOT_BUILT("TasPR_IReturn");
    }
    if (rc == QMV_OK) {
        TCA_TasPR &t = tca->Task.TasPR;
        t.AbendState = 0;
        t.AbendDumped = 0;
        t.AbendNoDump = 0;
    }
    return rc;
}
