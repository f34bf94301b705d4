// LINK: the handler checks the options and picks the local or a remote system; TasPR_IRun lets the dynamic
// distributed-program-link exit route it, ships a remote one, or runs the program on a new level with every
// program that takes the level over (XCTL, an abend exit program) and ends the level. The region runs its own
// programs (a transaction's first one among them) through TasPR_IRun too.
#include "inf/du/infdu.h"
#include "base/procwords.h"
#include "com/fs/comfs.h"
#include "inf/ev/infev.h"
#include "inf/ev/infev_task.h"
#include "pin/ca/pinca.h"
#include "sup/er/super.h"
#include "tas/co/tasco.h"
#include "tas/pr/src/taspr_int.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

void setResp(uint32_t resp, uint32_t resp2, int rcode1 = -1) {
    uint8_t *eib = taspr::eib();
    if (eib == nullptr) return;
    std::memcpy(eib + KOVA_EIB_RESP, &resp, 4);
    std::memcpy(eib + KOVA_EIB_RESP2, &resp2, 4);
    if (rcode1 >= 0) eib[KOVA_EIB_RCODE + 1] = uint8_t(rcode1);
}

using taspr::optionGiven;

} // namespace

KOVA_EXPORT uint32_t TasPR_Run(PincaOptions *Args) {
    if (Args == nullptr)
        SUPER_ABEND_TASK("Args != nullptr", KOVA_COMP_PR, TASPR_MSN_ASSERT, "PinCA Args pointer NULL");
    if (!optionGiven(Args, KOVA_BIT_LINK_PROGRAM))
        SUPER_ABEND_TASK("optionGiven(Args, KOVA_BIT_LINK_PROGRAM)", KOVA_COMP_PR, TASPR_MSN_ASSERT,
                         "PROGRAM not supplied to LINK");
    if (TCA_Task *monitored = InfEV_TaskIfMonitored()) InfEV_AddCount(monitored, INFEV_COUNT_LINKS, 1);
    const PincaValues &v = Args->Values;
    if (optionGiven(Args, KOVA_BIT_LINK_TRANSID) && v.TRANSID.Str[0] == '\0') {
        setResp(KOVA_RESP_INVREQ, 16);
        return QMV_CONDITION;
    }
    void *commArea = nullptr;
    int16_t length = 0, dataLength = 0;
    if (taspr::areaOption(Args, KOVA_BIT_LINK_COMMAREA, KOVA_BIT_LINK_LENGTH, v.COMMAREA.Ptr, v.LENGTH.Half,
                          "LENGTH expected with LINK PROGRAM COMMAREA", &commArea, &length) != QMV_OK)
        return QMV_ABEND;
    if (optionGiven(Args, KOVA_BIT_LINK_COMMAREA)) {
        dataLength = length;
        if (optionGiven(Args, KOVA_BIT_LINK_DATALENGTH)) {
            if (v.DATALENGTH.Half < 0) {
                setResp(KOVA_RESP_LENGERR, 12);
                return QMV_CONDITION;
            }
            if (length < v.DATALENGTH.Half) {
                setResp(KOVA_RESP_LENGERR, 13);
                return QMV_CONDITION;
            }
            dataLength = v.DATALENGTH.Half;
        }
    }
    void *inputMsg = nullptr;
    int16_t inputMsgLen = 0;
    if (taspr::areaOption(Args, KOVA_BIT_LINK_INPUTMSG, KOVA_BIT_LINK_INPUTMSGLEN, v.INPUTMSG.Ptr,
                          v.INPUTMSGLEN.Half, "LENGTH expected with LINK PROGRAM INPUTMSG", &inputMsg,
                          &inputMsgLen) != QMV_OK)
        return QMV_ABEND;
    const char *tranId = optionGiven(Args, KOVA_BIT_LINK_TRANSID) ? v.TRANSID.Str : nullptr;
    const bool sysGiven = optionGiven(Args, KOVA_BIT_LINK_SYSID);
    const int32_t sync = optionGiven(Args, KOVA_BIT_LINK_SYNCONRETURN) ? 1 : 0;
    uint32_t rc;
    TasPR_ProgInfo scratch; // the checks' answer, read by nobody here: not zero-filled
    if (!sysGiven || std::strcmp(v.SYSID.Str, taspr::localSysId()) == 0) {
        // The check writes the path with its end, and the level takes the path to its end: the rest of it
        // stays unset.
        TasPR_ProgInfo checked;
        std::memset(static_cast<void *>(&checked), 0, offsetof(TasPR_ProgInfo, PathName));
        checked.PathName[0] = '\0';
        char checkedTran[5] = {};
        int32_t exists = 1;
        const bool once = taspr::checkToLink(v.PROGRAM.Str, &checked, checkedTran, &rc);
        if (!once)
            rc = TasPR_CheckProg(v.PROGRAM.Str, TASPR_CHECK_EXISTS, &scratch, nullptr, nullptr, &exists);
        if (rc == QMV_OK) {
            if (sysGiven) TasPR_Task()->LocalSysIdNamed = 1;
            rc = taspr::iRun(v.PROGRAM.Str, commArea, length, dataLength, tranId, nullptr, exists, sync,
                             inputMsg, inputMsgLen, once ? &checked : nullptr, checkedTran);
        }
    } else {
        if (inputMsg != nullptr) {
            setResp(KOVA_RESP_INVREQ, 0, 0x13);
            return QMV_CONDITION;
        }
        if (v.SYSID.Str[0] == '\0') {
            SupER_Log(SUPER_CSMT, kova::msg::QMV015021E, 0);
            setResp(KOVA_RESP_SYSIDERR, 0, 0x0C);
            return QMV_CONDITION;
        }
        rc = TasPR_CheckProg(v.PROGRAM.Str, TASPR_CHECK_AUTH, &scratch, const_cast<char *>(v.SYSID.Str),
                             nullptr, nullptr);
        if (rc == QMV_OK)
            rc = TasPR_IRun(v.PROGRAM.Str, commArea, length, dataLength, tranId, v.SYSID.Str, 1, sync,
                            nullptr, 0);
    }
    switch (rc) {
    case QMV_OK:
    case QMV_CONDITION:
    case QMV_ABEND:
        return rc;
    case TASPR_CANCELLED:
    case COMFS_REMOTE_ABEND:
        return QMV_ABEND;
    case TASPR_NO_STORAGE:
        taspr::storeAbend("A153");
        return QMV_ABEND;
    case TASPR_NOT_AUTHORISED:
        setResp(KOVA_RESP_NOTAUTH, 0);
        return QMV_CONDITION;
    case TASPR_NOT_AVAILABLE:
        setResp(KOVA_RESP_PGMIDERR, 0);
        return QMV_CONDITION;
    default:
        SUPER_ABEND_TASK("rc is a code of TasPR_IRun", KOVA_COMP_PR, TASPR_MSN_ASSERT,
                         "Unknown IRun return value %d", int(rc));
    }
    return QMV_ABEND; // not reached: the assertion abends the task
}

KOVA_EXPORT uint32_t TasPR_IRun(const char *Prog, void *CommArea, int16_t Length, int16_t DataLength,
                                const char *TranId, const char *SysId, int32_t Exists, int32_t SyncOnReturn,
                                void *InputMsg, int16_t InputMsgLen) {
    return taspr::iRun(Prog, CommArea, Length, DataLength, TranId, SysId, Exists, SyncOnReturn, InputMsg,
                       InputMsgLen, nullptr, nullptr);
}

uint32_t taspr::iRun(const char *Prog, void *CommArea, int16_t Length, int16_t DataLength, const char *TranId,
                     const char *SysId, int32_t Exists, int32_t SyncOnReturn, void *InputMsg,
                     int16_t InputMsgLen, TasPR_ProgInfo *Checked, const char *CheckedTran) {
    TCA_TasPR &t = *taspr::task();
    TasPR_ProgInfo own;
    if (Checked == nullptr) std::memset(static_cast<void *>(&own), 0, sizeof own);
    TasPR_ProgInfo &info = Checked != nullptr ? *Checked : own;
    char lastName[10] = {};
    // A checked description holds Prog as its name, the rest of the field zero.
    if (Checked != nullptr)
        std::memcpy(lastName, Checked->ProgName, sizeof lastName);
    else
        SupOS_CopyText(lastName, 10, Prog);
    const bool hadLevel = t.CurrentLevel.get() != nullptr;
    const bool localNamed = t.LocalSysIdNamed != 0;
    t.LocalSysIdNamed = 0;
    char sysBuffer[8] = {};
    const bool haveBuffer = hadLevel || SysId != nullptr;
    char defTran[5] = {};
    if (Checked != nullptr) {
        // The check's transaction is a whole field of 5, zero from its end on.
        if (TranId != nullptr && TranId[0] != '\0')
            SupOS_CopyText(info.MirrorTranId, 5, TranId);
        else
            std::memcpy(info.MirrorTranId, CheckedTran, 5);
    } else if (!hadLevel || Exists == 1) {
        if (SysId == nullptr) {
            const uint32_t rc = TasPR_CheckProg(Prog, TASPR_CHECK_DATABASE_DO_STATS, &info,
                                                haveBuffer ? sysBuffer : nullptr, defTran, nullptr);
            if (rc != QMV_OK) return rc;
            SupOS_CopyText(info.MirrorTranId, 5, TranId != nullptr && TranId[0] != '\0' ? TranId : defTran);
        } else {
            SupOS_CopyText(info.ProgName, 9, Prog);
            SupOS_CopyText(sysBuffer, 5, SysId);
            if (TranId != nullptr) SupOS_CopyText(info.MirrorTranId, 5, TranId);
        }
    } else {
        SupOS_CopyText(info.ProgName, 9, Prog);
        if (TranId != nullptr) SupOS_CopyText(info.MirrorTranId, 5, TranId);
    }
    info.CommArea.set(CommArea);
    info.CommAreaLen = Length;
    info.DataLength = DataLength;
    // A LINK issued by a program (or naming a system) may be routed by the dynamic distributed-program-link
    // exit; programs whose names begin with "KJW" are the region's own and never shown to it.
    taspr::DplRoute route;
    if (haveBuffer && std::memcmp(info.ProgName, "KJW", 3) != 0 &&
        taspr::glueStatus(TASPR_EXIT_SLOT_DPL) == 1) {
        bool ended = false;
        const uint32_t rc = taspr::dplRouteSelect(&info, sysBuffer, Exists != 0, &route, &ended);
        if (ended) {
            taspr::endUse(info.UsePtr.get());
            t.RemoteUsePtr = nullptr;
            route.WantsTermination = false;
            taspr::dplRouteEnd(&route, rc);
            return rc;
        }
    }
    if (haveBuffer && Exists == 0 && !route.Asked) {
        char tran[5];
        taspr::tranId(tran);
        SupER_Log(SUPER_CSMT, kova::msg::QMV015033E, 0, tran, info.ProgName);
        route.WantsTermination = false;
        taspr::dplRouteEnd(&route, 0);
        return TASPR_NOT_AVAILABLE;
    }
    const bool remote = sysBuffer[0] != '\0' && std::strcmp(sysBuffer, taspr::localSysId()) != 0;
    if (!remote || localNamed) t.RemoteUsePtr = nullptr;
    if (localNamed && remote) {
        taspr::endUse(info.UsePtr.get());
        route.WantsTermination = false;
        taspr::dplRouteEnd(&route, 0);
        taspr::storeAbend("AEY9");
        return QMV_ABEND;
    }
    if (remote) {
        info.SyncOnReturn = uint32_t(SyncOnReturn);
        const uint32_t rc = TasPR_DPLink(sysBuffer, &info, route.UserChanged ? route.UserId : nullptr);
        taspr::dplRouteEnd(&route, rc);
        return rc;
    }
    if (route.Asked) {
        // The exit chose a local program: its definition is checked under the name the exit gave.
        if (sysBuffer[0] == '\0') SupOS_CopyText(sysBuffer, 5, taspr::localSysId());
        taspr::endUse(info.UsePtr.get());
        info.UsePtr = nullptr;
        const uint32_t rc =
            TasPR_CheckProg(info.ProgName, TASPR_CHECK_DATABASE_DO_STATS, &info, sysBuffer, nullptr, nullptr);
        if (rc != QMV_OK) {
            route.WantsTermination = false;
            taspr::dplRouteEnd(&route, rc);
            return rc;
        }
    }
    info.SyncOnReturn = uint32_t(SyncOnReturn);
    uint32_t rc = TasPR_IncLevel(&info);
    if (rc != QMV_OK) {
        route.WantsTermination = false;
        taspr::dplRouteEnd(&route, rc);
        return rc;
    }
    uint8_t *eib = taspr::eib();
    uint8_t saved[61]; // read back only where it was taken
    if (eib != nullptr) std::memcpy(saved, eib + 27, sizeof saved);
    TasPR_ProgramLevel *level = t.CurrentLevel.get();
    bool pgmidErr = false;
    bool first = true;
    bool unhandled = false; // the last program's abend was not taken over by an abend program
    do {
        unhandled = false;
        if (first && InputMsg != nullptr && InputMsgLen > 0 &&
            TasTA_MyTCA()->Task.PrinFacility.get() != nullptr)
            TasPR_InputMsg(InputMsg, InputMsgLen, nullptr, 1);
        if (TasPR_RunProgram(level) == QMV_ABEND) t.AbendState = TASPR_ABENDSTATE_ABEND;
        // An abend that no handler takes over gets its transaction dump while its program is still named.
        if (t.AbendState == TASPR_ABENDSTATE_ABEND && t.AbendNoDump == 0 && t.AbendDumped == 0) {
            t.AbendDumped = 1;
            InfDU_Create(1, 0);
        }
        uint32_t resp = 0;
        if (eib != nullptr) std::memcpy(&resp, eib + KOVA_EIB_RESP, 4);
        if (resp == 52) {
            resp = 27;
            std::memcpy(eib + KOVA_EIB_RESP, &resp, 4);
            pgmidErr = true;
        }
        taspr::endUse(level->CurrentProg.UsePtr.get());
        level->CurrentProg.UsePtr = nullptr;
        level->CurrentProg.ProgName[0] = '\0';
        switch (t.AbendState) {
        case TASPR_ABENDSTATE_NONE:
            rc = QMV_OK;
            break;
        case TASPR_ABENDSTATE_CANCEL:
            rc = TASPR_CANCELLED;
            break;
        case TASPR_ABENDSTATE_CONDITION:
            t.AbendState = TASPR_ABENDSTATE_NONE;
            rc = QMV_CONDITION;
            break;
        case TASPR_ABENDSTATE_ABEND: {
            rc = QMV_ABEND;
            TasCO_Action action = {};
            if (TasCO_Lookup(TASCO_LOOKUP_ABEND, 0, &action) != QMV_OK) break;
            if (action.Kind == 1) {
                // The level's abend exit program runs next in the level, with the abended program's COMMAREA;
                // one that cannot be run leaves the abend to go on up.
                TasCO_IHandleAbend(TASCO_HANDLEABEND_CANCEL, &action);
                char exitProgram[9] = {};
                std::memcpy(exitProgram, action.Program, 8);
                std::memset(static_cast<void *>(&level->NextProg), 0, sizeof level->NextProg);
                if (TasPR_CheckProg(exitProgram, TASPR_CHECK_DATABASE_DO_STATS, &level->NextProg, nullptr,
                                    nullptr, nullptr) != QMV_OK)
                    break;
                level->NextProg.CommArea = level->CurrentProg.CommArea;
                level->NextProg.CommAreaLen = level->CurrentProg.CommAreaLen;
            }
            unhandled = action.Kind != 1;
            t.AbendState = TASPR_ABENDSTATE_NONE;
            break;
        }
        default:
            SUPER_ABEND_TASK("t.AbendState is a TASPR_ABENDSTATE_ value", KOVA_COMP_PR, TASPR_MSN_ASSERT,
                             "Unknown ABEND status %d", int(t.AbendState));
        }
        if (first) taspr::dplRouteEnd(&route, rc);
        first = false;
        if (level->NextProg.ProgName[0] != '\0') {
            std::memcpy(&level->CurrentProg, &level->NextProg, sizeof level->NextProg);
            std::memset(static_cast<void *>(&level->NextProg), 0, sizeof level->NextProg);
            TasCO_Clear();
            SupOS_CopyText(lastName, 10, level->CurrentProg.ProgName);
        }
    } while (level->CurrentProg.ProgName[0] != '\0');
    std::memcpy(level->CurrentProg.ProgName, lastName, sizeof lastName);
    // The calling program gets its EIB back. A first level that abended has no caller to give it to, and the
    // task's abnormal end (the diagnostic facility's screens) shows the EIB as the last command left it.
    const bool abendedTask = level->Previous.get() == nullptr && (rc == QMV_ABEND || rc == TASPR_CANCELLED);
    if (eib != nullptr && !abendedTask) {
        std::memcpy(eib + 27, saved, sizeof saved);
        if (pgmidErr) {
            const uint32_t resp = 27;
            std::memcpy(eib + KOVA_EIB_RESP, &resp, 4);
        }
    }
    // Ending the task's last level reports its abend, which it reads from the abend state.
    if (unhandled) t.AbendState = TASPR_ABENDSTATE_ABEND;
    TasPR_Terminate();
    if (unhandled) t.AbendState = TASPR_ABENDSTATE_NONE;
    return rc;
}
