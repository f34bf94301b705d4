// Function shipping at the end of a unit of work: each mirror session told the outcome and taken off the
// chain, and in a mirror task the answer to its own requester (comfs_syncpoint.h).
#include "com/fs/comfs_syncpoint.h"

#include "com/fs/comfs_ati.h"
#include "com/fs/comfs_mirror.h"
#include "com/fs/src/comfs_startids.h"
#include "com/fs/src/comfs_wire.h"
#include "com/lq/comlq.h"
#include "com/su/comsu.h"
#include "com/su/comsu_bet.h"
#include "reg/co/regco.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

namespace {

constexpr uint32_t COMPONENT = 27;
constexpr int32_t BET_MIRROR = 2;

ComFS_MirrorElem_t *nextOf(const ComFS_MirrorElem_t *m) {
    return static_cast<ComFS_MirrorElem_t *>(m->Next.get());
}

bool debugging() {
    return ComSU_DebugMirror();
}

// The exchange with one sync-level-2 session, sent again on a new conversation as often as one is made.
uint32_t tellMirror(ComFS_MirrorElem_t **m, TCA_Task &task, uint32_t rollback) {
    if ((*m)->ConvState != COMFS_CONV_ACTIVE) return 0;
    uint32_t result = ComFS_CCExchange(m, &task, rollback);
    for (uint32_t retries = 0; result == COMFS_ESEND_AGAIN;) {
        uint32_t count = 0;
        result = ComFS_FlushNOCHECKs(m, &task, &count);
        if (result != 0 || (*m)->ConvState != COMFS_CONV_ACTIVE) break;
        ++retries;
        if (debugging())
            SupER_ServiceLog("Attempting to RESEND data for SysId: %s [%u]", (*m)->SysId, unsigned(retries));
        result = ComFS_CCExchange(m, &task, rollback);
    }
    return result;
}

} // namespace

KOVA_EXPORT void ComFS_PreSyncpoint(uint32_t Rollback) {
    TCA_Task &task = TasTA_MyTCA()->Task;
    for (ComFS_MirrorElem_t *m = ComFS_MirrorChain(), *next = nullptr; m != nullptr; m = next) {
        next = nextOf(m);
        m->LastFunction = 0;
        uint32_t count = 0, result;
        do {
            count = 0;
            result = ComFS_FlushNOCHECKs(&m, &task, &count);
        } while (result == COMFS_ESEND_AGAIN);
        if (result == COMFS_EUNREACHABLE) {
            ComFS_QueueNOCHECKs(m);
        } else {
            // A session below sync level 2 counts its STARTs once the partner has answered the exchange
            // after them: those it queues instead are counted when CATS ships them.
            if (m->Attributes.SyncLevel != COMDL_SYNCLEVEL_SYNCPOINT) continue;
            if (count != 0) ComFS_UpdateATIStats(m->SysId, count, task.TCA_ComSUBET.BackEnd);
        }
        ComFS_RemoveNOCHECKs(m);
        if (m->ConvState == COMFS_CONV_NONE) {
            ComFS_ReqUnchainMirror(m);
        } else if (m->ConvState == COMFS_CONV_ACTIVE && Rollback == 0) {
            uint32_t sub = 0;
            (void)ComDL_Deallocate(m->ConvHandle, 8, &sub);
        }
    }
}

KOVA_EXPORT uint32_t ComFS_PostSyncpoint(uint32_t Rollback) {
    TCA_Task &task = TasTA_MyTCA()->Task;
    bool error = false;
    for (ComFS_MirrorElem_t *m = ComFS_MirrorChain(), *next = nullptr; m != nullptr; m = next) {
        next = nextOf(m);
        if (m->Attributes.SyncLevel == COMDL_SYNCLEVEL_SYNCPOINT) {
            if (Rollback == 0) {
                ComFS_ReqUnchainMirror(m);
            } else if (m->ConvState == COMFS_CONV_ENDS_SYNC) {
                uint32_t sub = 0;
                (void)comfs::sendData(m->ConvHandle, nullptr, 0, &sub);
                ComFS_ReqUnchainMirror(m);
            }
            continue;
        }
        const bool live = m->ConvState == COMFS_CONV_ACTIVE;
        const uint32_t result = tellMirror(&m, task, Rollback);
        // The STARTs that the committed unit of work flushed may never have reached the partner (the flush
        // found no conversation, or the partner went before it answered, which a send without a reply cannot
        // show): they go to the local queue, committed at once, since the task's next unit of work would
        // take them and an abend back them out. A partner that ran them and only lost its answer runs them
        // once more.
        auto *starts = static_cast<ComFS_ATIElem_t *>(m->ATIHead.get());
        if (Rollback == 0 && (result != 0 || !live)) {
            (void)ComLQ_QATIApart(m->SysId, starts);
        } else if (result == 0 && live) {
            uint32_t count = 0;
            for (const ComFS_ATIElem_t *e = starts; e != nullptr;
                 e = static_cast<ComFS_ATIElem_t *>(e->Next.get()))
                ++count;
            if (count != 0) ComFS_UpdateATIStats(m->SysId, count, task.TCA_ComSUBET.BackEnd);
        }
        ComFS_RemoveNOCHECKs(m);
        if (result != 0) {
            if (debugging())
                SupER_ServiceLog("An error was detected while syncpointing for SysId: %s RetCode: %x",
                                 m->SysId, unsigned(result));
            error = true;
        }
        ComFS_ReqUnchainMirror(m);
    }
    const ComSU_BET &bet = task.TCA_ComSUBET;
    // Kept before the answer: a requester that loses the answer queues the STARTs and sends them again.
    if (bet.BackEnd != 0 && bet.Kind == BET_MIRROR) comfs::keepRunStarts(bet.SysId, Rollback == 0);
    const uint32_t dpl = COMSU_BET_DPL_TARGET | COMSU_BET_DPL_SYNCPOINT;
    if (bet.BackEnd != 0 && bet.Kind == BET_MIRROR && (bet.Flags & COMSU_BET_PRINCIPAL_ACTIVE) != 0 &&
        (bet.Flags & dpl) != dpl && task.EIBPtr.get() != nullptr) {
        ComDL_Handle_t conv = 0;
        ComSU_EIBToAPPC(task.EIBPtr->EIBTRMID, &conv);
        if (conv != 0 && ComDL_GetAttributes(conv)->SyncLevel != COMDL_SYNCLEVEL_SYNCPOINT &&
            ComFS_ReplyToCCSyncpoint(conv, &task, Rollback) != 0)
            error = true;
    }
    if (error && Rollback == 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV027010E, 20);
        return comfs::abend("A27K");
    }
    return 0;
}

KOVA_EXPORT void ComFS_TranAbend(void) {
    comfs::keepRunStarts("", false);
    while (ComFS_MirrorElem_t *m = ComFS_MirrorChain())
        ComFS_ReqUnchainMirror(m);
}

KOVA_EXPORT void ComFS_CleanUp(void) {
    ComSU_BET &bet = TasTA_MyTCA()->Task.TCA_ComSUBET;
    if (auto *use = static_cast<RegDC_UseControl_t *>(bet.UsePtr.get())) {
        if (const uint32_t rc = RegCO_EndUseRun(use))
            SUPER_ABEND_TASK("(rc == QMV_OK)", COMPONENT, 21, "Unexpected Reg failure, RC=%x", unsigned(rc));
        bet.UsePtr = nullptr;
    }
    bet.Flags &= ~COMSU_BET_PRINCIPAL_ACTIVE;
}

KOVA_EXPORT uint32_t ComFS_CheckForBackout(ComDL_Handle_t Conv) {
    uint32_t state = 0, sub = 0;
    const uint32_t rc = ComDL_ExtractState(Conv, &state, &sub);
    if (rc == COMDL_PARAMETER_ERROR) return 0;
    if (rc != 0)
        SUPER_ABEND_TASK("(rc == QMV_OK)", COMPONENT, 22, "ComDL_ExtractState failed (%#x/%#x)", unsigned(rc),
                         unsigned(sub));
    if (state != COMDL_STATE_TRAN) return 0;
    SupER_Log(SUPER_CSMT, kova::msg::QMV027008E, 23);
    return comfs::abend("ATCV");
}
