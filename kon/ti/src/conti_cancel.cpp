// Cancellation of pending starts: where a CANCEL runs (shipped to the system that owns the transaction, or
// here), the cancel of one local start (a protected one deferred to the end of its unit of work), and the
// deletion of an element with its start data for the clean-up paths. The caller holds ICQMutex for both.
#include "kon/ti/src/conti_area.h"
#include "msg/msgids.h"

#include "com/fs/comfs.h"
#include "dam/td/damtd.h"
#include "dam/ts/damts.h"
#include "kon/co/conco.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "reg/se/regse.h"
#include "reg/tr/regtr.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

namespace {

bool has(const PincaOptions *o, uint32_t bit) {
    return (o->OpMask & 1u << bit) != 0;
}

// Whether the calling task's START TIDE list ties ice to its unit of work.
bool ownStart(const ConTI_ICE *ice) {
    const ConTI_TideList *list = ConTI_TaskTideList(CONTI_TIDETYPE_START);
    for (const ConTI_TIDE *t = list != nullptr ? list->Head.get() : nullptr; t != nullptr; t = t->Next)
        if (t->ICE.get() == ice) return true;
    return false;
}

// Whether the calling task already defers ice's deletion to its unit of work.
bool deferred(const ConTI_ICE *ice) {
    const ConTI_TideList *list = ConTI_TaskTideList(CONTI_TIDETYPE_RETCAN);
    for (const ConTI_TIDE *t = list != nullptr ? list->Head.get() : nullptr; t != nullptr; t = t->Next)
        if (t->ICE.get() == ice) return true;
    return false;
}

// The deletion waits for the end of the task's unit of work: QMV_OK or QMV_ABEND (A07B).
uint32_t deferDeletion(ConTI_ICE *ice) {
    const TasLU_TCATask &uow = TasTA_MyTCA()->Task.TCA_TasLU;
    const uint32_t rc = uow.CurrentTidValid != 0
                            ? ConTI_CreateTIDE(CONTI_TIDETYPE_RETCAN, ice, &uow.CurrentTid, nullptr)
                            : CONTI_ENOMEMORY;
    if (rc == QMV_OK || rc == QMV_ABEND) return rc;
    return ConTI_AbendTask("A07B", kova::msg::QMV007020E, 103);
}

// Deletes ice's start-data queue: QMV_OK, QMV_ABEND or the failing code (logged, unless a missing queue
// does not count).
uint32_t deleteData(const ConTI_ICE *ice, bool missingCounts) {
    if (ice->StartKind == CONTI_STARTKIND_INTERNAL || ice->Unhashed != 0) return QMV_OK;
    char queue[9];
    std::memcpy(queue, ice->ReqId, sizeof queue);
    const uint32_t rc = DamTS_LocalDelete(queue, 0);
    if (rc == DAMTS_QUEUE_NOT_FOUND && !missingCounts) return QMV_OK;
    if (rc != QMV_OK && rc != QMV_ABEND) SupER_Log(SUPER_CSMT, kova::msg::QMV007033E, 104);
    return rc;
}

// A protected start leaves the queue when its status changes, so the process never takes it meanwhile.
void markDeleted(ConTI_ICE *ice) {
    ConTI_AdvanceNextStart(ice);
    ice->Status = CONTI_ICESTATUS_DELETED;
}

} // namespace

KOVA_EXPORT uint32_t ConTI_ShipCancel(PincaOptions *options) {
    SUPER_ASSERT(options != nullptr, KOVA_COMP_IC, 100, "A57A", SUPER_HALT_TASK, "Options argument is NULL");
    char system[5] = {};
    if (has(options, KOVA_BIT_CANCEL_SYSID)) {
        std::memcpy(system, options->Values.SYSID.Str, strnlen(options->Values.SYSID.Str, 4));
    } else {
        SUPER_ASSERT(has(options, KOVA_BIT_CANCEL_TRANSID), KOVA_COMP_IC, 101, "A57A", SUPER_HALT_TASK,
                     "Tranid not passed");
        RegTR_IEntry def;
        if (RegDC_GetRun(REGDC_CLASS_TR, options->Values.TRANSID.Str, &def) != QMV_OK)
            return CONTI_WLOCAL_REQUEST;
        std::memcpy(system, def.RemoteSysId, strnlen(def.RemoteSysId, 4));
        int32_t allowed = 0;
        if (RegSE_IsAccessAllowed(options->Values.TRANSID.Str, REGSE_CLASS_TRANSACTION,
                                  system[0] != '\0' ? system : nullptr, &allowed) != 0 ||
            allowed == 0)
            return TasTA_RaiseCondition(KOVA_RESP_NOTAUTH, -1);
        if (system[0] != '\0' && def.RemoteName[0] != '\0') {
            std::memset(options->Values.TRANSID.Str, 0, sizeof options->Values.TRANSID.Str);
            std::memcpy(options->Values.TRANSID.Str, def.RemoteName, strnlen(def.RemoteName, 4));
        }
    }
    if (system[0] == '\0' || std::strncmp(system, ConCO_RCAptr->Perm.RegionRecord->LocalSysId, 4) == 0)
        return CONTI_WLOCAL_REQUEST;
    return ComFS_APPCReq(system, options);
}

KOVA_EXPORT uint32_t ConTI_StartCancel(ConTI_ICE *ice) {
    SUPER_ASSERT(ice != nullptr, KOVA_COMP_IC, 102, "A57A", SUPER_HALT_TASK, "ICE to ConTI_StartCancel NULL");
    if (ice->Type != CONTI_ICETYPE_INTERNAL) {
        int32_t allowed = 0;
        if (RegSE_IsAccessAllowed(ice->Transid, REGSE_CLASS_TRANSACTION, nullptr, &allowed) != 0 ||
            allowed == 0)
            return TasTA_RaiseCondition(KOVA_RESP_NOTAUTH, -1);
    }
    const bool isProtected = ice->StartKind == CONTI_STARTKIND_PROTECTED;
    // Another unit of work's start that is not committed yet is not there for this one.
    if (isProtected && ice->Status == CONTI_ICESTATUS_NOT_EXPIRABLE && !ownStart(ice))
        return TasTA_RaiseCondition(KOVA_RESP_NOTFND, -1);
    const uint32_t rc = deleteData(ice, true);
    if (rc == QMV_ABEND) return rc;
    if (rc != QMV_OK) {
        if (ice->Type != CONTI_ICETYPE_INTERNAL) return TasTA_RaiseCondition(KOVA_RESP_IOERR, -1);
        return QMV_CONDITION;
    }
    if (!isProtected) return ConTI_DeleteICE(ice);
    if (ice->Status == CONTI_ICESTATUS_EXPIRABLE && !deferred(ice) && deferDeletion(ice) != QMV_OK)
        return QMV_ABEND;
    markDeleted(ice);
    return QMV_OK;
}

uint32_t ConTI_DeleteICEAndTSQ(ConTI_ICE *ice) {
    SUPER_ASSERT(ice != nullptr, KOVA_COMP_IC, 105, "A57A", SUPER_HALT_TASK,
                 "Delete for ICE/TSQ, ICE is NULL");
    // An element whose data went already (its task ended) must still go.
    const uint32_t rc = deleteData(ice, false);
    if (rc != QMV_OK) return rc;
    if (ice->StartKind != CONTI_STARTKIND_PROTECTED) return ConTI_DeleteICE(ice);
    if (deferDeletion(ice) != QMV_OK) return QMV_ABEND;
    markDeleted(ice);
    return QMV_OK;
}

uint32_t ConTI_NotifyShipDel(ConTI_ICE *ice) {
    char terminal[5] = {};
    std::memcpy(terminal, ice->Terminal, 4);
    if (ice->Type == CONTI_ICETYPE_TRIGGER) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV007050W, 106, ice->Transid, ice->TrigQ);
        DamTD_TriggeredTranExiting(ice->TrigQ);
    } else if (ice->Type != CONTI_ICETYPE_CRSR) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV007051W, 107, ice->Transid);
    }
    uint32_t result = QMV_OK;
    const uint32_t rc = deleteData(ice, false);
    if (rc == QMV_ABEND) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV007024E, 108);
        result = QMV_ABEND;
    } else {
        SUPER_ASSERT(rc == QMV_OK || rc == DAMTS_IO_ERROR || rc == DAMTS_FILE_UNAVAILABLE, KOVA_COMP_IC, 109,
                     "A57A", SUPER_HALT_TASK, "Unexpected return code: %#x", rc);
    }
    if (ice->StartKind == CONTI_STARTKIND_PROTECTED) {
        if (deferDeletion(ice) != QMV_OK) return QMV_ABEND;
        markDeleted(ice);
    } else {
        ConTI_DeleteICE(ice);
    }
    if (terminal[0] != '\0') ConTI_TerminalFree(terminal);
    return result;
}
