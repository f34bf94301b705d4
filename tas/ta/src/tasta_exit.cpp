// Calls of the task-end exit and the dynamic transaction routing exit through program control's exit call
// (standard header, exception protection, disabling an exit that rejects its lists), with the thread's
// toolkit transaction decertified around it, and the exit's return code acted on.
#include "tas/ta/tasta_exit.h"

#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "platform/toolkit/ombrix_tran.h"
#include "reg/re/regre.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

namespace {

enum : uint32_t {
    EXIT_RC_ACCEPTED = 0,
    EXIT_RC_3 = 3,
    EXIT_RC_4 = 4,
    EXIT_RC_5 = 5,
    EXIT_RC_BAD_HEADER = 7,
    EXIT_RC_BAD_LIST = 8,
};

bool available(uint32_t index) {
    return TasPR_GLUEExitReady(index) != 0;
}

const char *tranName() {
    const auto *use = static_cast<const RegDC_UseControl_t *>(TasTA_MyTCA()->Task.TranUse.get());
    return use != nullptr ? use->Key : TasTA_MyTCA()->Task.TranId;
}

// Calls exit index with the specific list: its code (3 when it is not usable or the task has no header).
int32_t callExit(uint32_t index, void *specific) {
    const bool decertify = TasLU_TMXAGetXARegistered() == 0;
    if (decertify) threadTid_Decertify();
    const int32_t rc = int32_t(TasPR_GLUECall(index, specific));
    if (decertify && !threadTid_IsCertified()) threadTid_Certify();
    return rc;
}

void *taskStorage(uint32_t length, int32_t clear) {
    void *block = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, length, clear, 0, &block, 0, KOVA_COMP_TA) != QMV_OK)
        return nullptr;
    return block;
}

// The terminal's user area and pending COMMAREA into the routing area.
void fromTerminal(TasTA_DTRArea *a, bool withTerminalArea) {
    const auto *use = static_cast<const RegDC_UseControl_t *>(TasTA_MyTCA()->Task.PrinFacility.get());
    const auto *te = use != nullptr ? reinterpret_cast<const RegTE_IEntry *>(use->IEntry.get()) : nullptr;
    if (withTerminalArea) {
        a->TCTUA = te != nullptr ? RegionWord(te->UserArea.get()) : 0;
        a->TCTUALength = te != nullptr ? te->TCTUALen : 0;
    }
    // Pending COMMAREAs of RETURN TRANSID come with the terminals; none is recorded yet.
    a->CommArea = 0;
    a->CommAreaLength = 0;
}

} // namespace

KOVA_EXPORT void TasTA_TaskEnd_GLUE(uint32_t normal) {
    INFTR_ENTRY(KOVA_COMP_TA, "(Termination is %d)", int(normal));
    if (!available(TASTA_EXIT_TASKEND)) INFTR_RETURN_VOID();
    TasTA_TaskEndList list{1, {}, normal == 0 ? 1u : 0u};
    if (callExit(TASTA_EXIT_TASKEND, &list) == EXIT_RC_3) SupER_Log(SUPER_CONSOLE, kova::msg::QMV014030W, 1);
    INFTR_RETURN_VOID();
}

KOVA_EXPORT uint32_t TasTA_DTR_GLUE(int32_t invokedBefore) {
    INFTR_ENTRY(KOVA_COMP_TA, "(UE_InvokedBefore is <%d>)", invokedBefore);
    TCA_Task &task = TasTA_MyTCA()->Task;
    auto *use = static_cast<RegDC_UseControl_t *>(task.TranUse.get());
    const auto *def = use != nullptr ? reinterpret_cast<const RegTR_IEntry *>(use->IEntry.get()) : nullptr;
    auto refuse = [&](uint32_t message, const char *abend) {
        SupER_Log(SUPER_CONSOLE, message, 2, tranName());
        SupER_StoreAbend(SupER_StrToAb(abend, 0));
        return QMV_ABEND;
    };
    auto *a = static_cast<TasTA_DTRArea *>(task.DTRArea.get());
    if (invokedBefore == 0 || a == nullptr) {
        // Cleared when allocated, so that an exit never sees bytes of an earlier task.
        a = static_cast<TasTA_DTRArea *>(taskStorage(sizeof(TasTA_DTRArea), 1));
        if (a == nullptr || def == nullptr) INFTR_RETURN_RC(refuse(kova::msg::QMV014031E, "A143"));
        const RegRE_IEntry *region = ConCO_RCAptr->Perm.RegionRecord.get();
        a->Version = 2;
        a->Function = TASTA_DTR_SELECT;
        a->Invocations = 1;
        std::snprintf(a->SysId, sizeof a->SysId, "%.4s",
                      def->RemoteSysId[0] != '\0' ? def->RemoteSysId : region->LocalSysId);
        fromTerminal(a, true);
        a->CWA = RegionWord(ConCO_RCAptr->Perm.CWA.get());
        a->CWALength = region->CWASize;
        std::snprintf(a->LocalSysId, sizeof a->LocalSysId, "%.4s", region->LocalSysId);
        // The local LU name toward the connection comes with intersystem definitions: none yet.
        std::memset(a->LocalLUName, 0, sizeof a->LocalLUName);
        a->TaskEndOption = 1;
        a->RetryOption = 1;
        a->ErrorReason = 3;
        std::snprintf(a->RemoteTran, sizeof a->RemoteTran, "%.4s", def->RemoteName);
        std::snprintf(a->Program, sizeof a->Program, "%.8s", def->ProgName);
        std::memset(a->AbendCode, 0, sizeof a->AbendCode);
        a->UserArea = RegionWord(a->UserAreaData);
        a->UserAreaLength = sizeof a->UserAreaData;
        task.DTRArea = a;
    } else {
        ++a->Invocations;
        if (use != nullptr) RegTR_CountStat(use, REGTR_STAT_EXIT_CALLS);
    }
    // An exit another process disabled since the caller's test declines the transaction.
    const int32_t rc = available(TASTA_EXIT_DTR) ? callExit(TASTA_EXIT_DTR, a) : int32_t(EXIT_RC_5);
    switch (rc) {
    case EXIT_RC_ACCEPTED:
        if (a->Program[0] == '\0') INFTR_RETURN_RC(refuse(kova::msg::QMV014032E, "A144"));
        if (a->TaskEndOption == 0 && a->Function == TASTA_DTR_SELECT) TasTA_CallOnExit(TasTA_DTR_TaskEnd);
        a->Function = TASTA_DTR_SELECTED;
        a->ErrorReason = 3;
        INFTR_RETURN_RC(QMV_OK);
    case EXIT_RC_3:
        INFTR_RETURN_RC(refuse(kova::msg::QMV014031E, "A143"));
    case EXIT_RC_4:
        INFTR_RETURN_RC(refuse(kova::msg::QMV014033E, "A149"));
    case EXIT_RC_BAD_HEADER:
    case EXIT_RC_BAD_LIST:
        INFTR_RETURN_RC(QMV_CONDITION);
    default:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV014035W, 3, tranName());
        INFTR_RETURN_RC(QMV_CONDITION);
    }
}

KOVA_EXPORT void TasTA_DTR_TaskEnd(uint32_t normal) {
    INFTR_ENTRY(KOVA_COMP_TA, "(NormalTermination is %d)", int(normal));
    TCA *tca = TasTA_MyTCA();
    auto *a = static_cast<TasTA_DTRArea *>(tca->Task.DTRArea.get());
    if (a == nullptr || a->Function == TASTA_DTR_SELECT_ERROR) INFTR_RETURN_VOID();
    if (a->Function == TASTA_DTR_ABENDED && tca->Perm.AbendInfo.FirstAbend != 0)
        SupER_AbToStr(a->AbendCode, tca->Perm.AbendInfo.FirstAbend);
    fromTerminal(a, false);
    if (!available(TASTA_EXIT_DTR)) INFTR_RETURN_VOID();
    const int32_t rc = callExit(TASTA_EXIT_DTR, a);
    if (rc != EXIT_RC_ACCEPTED && rc != EXIT_RC_BAD_HEADER && rc != EXIT_RC_BAD_LIST)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV014035W, 4, tranName());
    INFTR_RETURN_VOID();
}
