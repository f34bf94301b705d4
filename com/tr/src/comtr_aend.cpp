// The routed task's end: its output flushed before a syncpoint, its last output sent with the end of the
// routed transaction, and at task end the surrogate released, kept or removed, the routing conversation
// ended and the routed task counted on its connection.
#include "com/tr/comtr.h"

#include "com/cl/comcl.h"
#include "com/dl/comdl.h"
#include "com/su/comsu.h"
#include "com/su/comsu_bet.h"
#include "com/tr/src/comtr_msg.h"
#include "kon/co/conco.h"
#include "platform/toolkit/ombrix.h"
#include "platform/wexa/wexa.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/te/regte.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_inregion.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace comtr;

// Deallocation types: abnormal, normal with a flush, at the syncpoint that follows.
constexpr uint32_t DEALLOCATE_ABEND = 1, DEALLOCATE_FLUSH = 6, DEALLOCATE_SYNC_LEVEL = 8;
// The statistics item of routed transactions, on the connection and in the region's intersystem section.
constexpr uint32_t STAT_ROUTED = 0x30022u;

bool routed(const TCA_Task &task) {
    return task.TCA_ComSUBET.BackEnd != 0 && task.TCA_ComSUBET.Kind == 1;
}

void dropPendingOutput() {
    void *data = nullptr;
    uint16_t length = 0;
    (void)TerBM_GetPendingData(nullptr, &data, &length);
}

// The surrogate is free again, and so its stored entry says.
void freeSurrogate(RegTE_IEntry *term) {
    term->SyncEndPending = 0;
    term->RoutedInUse = 0;
    ComTR_SetTermDefData(term->Key, term);
}

void count(StoRE_StatsItem *items, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (items[i].Kind == STAT_ROUTED) {
            ++items[i].Value;
            return;
        }
}

// The surrogate released: signed off unless its sign-on is kept, given back or deleted when it went stale.
void releaseSurrogate(TCA_Task &task) {
    ComTR_TaskArea &r = task.TCA_ComSUBET.Routing;
    RegTE_IEntry *term = terminalOf(r.SurrogateUse);
    if (term == nullptr) return;
    char termId[5] = {};
    std::memcpy(termId, term->Key, 4);
    if (term->KeepSignon != 0 && std::strcmp(task.TranId, "CSSF") == 0) term->KeepSignon = 0;
    if (term->KeepSignon == 0) {
        signOffStored(termId);
        std::memset(term->SignedOnUser, 0, sizeof term->SignedOnUser);
    }
    freeSurrogate(term);
    const bool stale = term->IsClientTerminal != 0 && term->DefinitionStale != 0;
    if (stale && term->InstallKind == 0) ComCL_FreeTerminal(term);
    const bool installed = term->InstallKind != 0;
    if (!task.PrinFacility) {
        TerBM_TIOA *tioa = static_cast<TerBM_TIOA *>(term->TIOA.get());
        if (tioa != nullptr && tioa->Owner != 0) TerBM_Detach(r.SurrogateUse.get());
    }
    const uint32_t rc = RegTE_EndUseRun(static_cast<RegDC_UseControl_t *>(r.SurrogateUse.get()));
    if (rc != QMV_OK) {
        SUPER_FAIL("(RegTE_EndUseRun == QMV_OK)", COMPONENT, 102, "A57A", SUPER_HALT_TASK,
                   "RegTE_EndUseRun failed %#x", rc);
        return;
    }
    r.SurrogateUse = nullptr;
    if (stale && installed) {
        if (task.EIBPtr.get() != nullptr) ComSU_APPCToEIB(r.RoutingConv, task.EIBPtr->EIBTRMID);
        (void)RegTE_DeleteRun(termId);
    } else if (installed) {
        // A give-back of the client's terminal that met this task's use marked it stale instead.
        ComCL_DeleteStaleTerminal(termId);
    }
}

// The routing conversation ended as its sync level and state ask.
void endConversation(TCA *tca, int32_t fromBackEndAbend) {
    TCA_Task &task = tca->Task;
    const uint32_t handle = task.TCA_ComSUBET.Routing.RoutingConv;
    uint32_t code = 0, sub = 0;
    if (ComDL_HCB(handle)->SyncLevel == COMDL_SYNCLEVEL_SYNCPOINT && fromBackEndAbend == 0) {
        const uint32_t type = turnCame(handle) ? DEALLOCATE_SYNC_LEVEL : DEALLOCATE_ABEND;
        (void)ComDL_Deallocate(handle, type, &sub);
        // The executive may wait for its partner: the task's claim goes meanwhile.
        const bool own = tca->TaskThread == drav_ThreadSelf();
        if (own) TasTA_ReleaseRegionCode(tca);
        (void)wexa_Syncpoint(0);
        if (own) TasTA_ClaimRegionCode(tca);
        return;
    }
    uint32_t state = COMDL_STATE_RECEIVE;
    if (fromBackEndAbend == 0) code = ComDL_ExtractState(handle, &state, &sub);
    if (code == 0 && state == COMDL_STATE_SEND)
        code = ComDL_Deallocate(handle, DEALLOCATE_FLUSH, &sub);
    else if (code == 0 && state != COMDL_STATE_RESET)
        code = ComDL_Deallocate(handle, DEALLOCATE_ABEND, &sub);
    if (code == 0) {
        ComDL_DestroyHandle(handle);
        task.TCA_ComSUBET.Routing.RoutingConv = 0;
    } else {
        (void)ComTR_ErrorHandling(code, sub, task.TCA_ComSUBET.SysId, task.TranId);
    }
}

// The routed task counted on its connection and in the region; the task's use of the connection ended.
void countOnConnection(TCA_Task &task) {
    ComSU_BET &bet = task.TCA_ComSUBET;
    void *p = nullptr;
    if (RegCO_GetPtrRun(bet.SysId, &p, REGDC_DELTAMODE_CANCEL) != QMV_OK) {
        SUPER_ASSERT(!bet.UsePtr, COMPONENT, 103, "A57A", SUPER_HALT_TASK, "RegCO_GetPtrRun failed for '%s'",
                     bet.SysId);
        return;
    }
    count(static_cast<RegCO_IEntry *>(p)->Stats, REGCO_NUM_STAT_ITEMS);
    SUPER_ASSERT(RegCO_DeltaIEntry(p, nullptr, REGDC_DELTAMODE_QUICK) == QMV_OK, COMPONENT, 104, "A57A",
                 SUPER_HALT_TASK, "RegCO_DeltaIEntry failed");
    ComSU_RCASection &s = ConCO_RCAptr->ComSU_RCA;
    SupPR_MutexLockFP(&s.StatsMutex);
    count(s.Stats, COMSU_STAT_ITEMS);
    SupPR_MutexUnlockFP(&s.StatsMutex);
    if (bet.UsePtr) {
        const uint32_t rc = RegCO_EndUseRun(static_cast<RegDC_UseControl_t *>(bet.UsePtr.get()));
        if (rc != QMV_OK) {
            SUPER_FAIL("(RegCO_EndUseRun == QMV_OK)", COMPONENT, 105, "A57A", SUPER_HALT_TASK,
                       "RegCO_EndUseRun failed %#x", rc);
            return;
        }
        bet.UsePtr = nullptr;
    }
}

} // namespace

KOVA_EXPORT void ComTR_PreSyncpoint(void) {
    TCA_Task &task = TasTA_MyTCA()->Task;
    if (!routed(task) || !task.PrinFacility) return;
    TerBM_TIOA *tioa = nullptr;
    if (TerBM_GetTIOA(nullptr, &tioa) == QMV_OK && tioa != nullptr)
        (void)TerBM_FlushTIOA(nullptr, tioa, 0, 0, 0);
}

KOVA_EXPORT void ComTR_APPCSendLast(void) {
    TCA_Task &task = TasTA_MyTCA()->Task;
    if (!routed(task)) return;
    const uint32_t handle = task.TCA_ComSUBET.Routing.RoutingConv;
    if (handle == 0) return;
    uint32_t state = 0, sub = 0;
    if (const uint32_t rc = ComDL_ExtractState(handle, &state, &sub); rc != 0) {
        dropPendingOutput();
        // A conversation that is gone has nothing to be told.
        SUPER_ASSERT(rc == COMDL_PARAMETER_ERROR, COMPONENT, 106, "A57A", SUPER_HALT_TASK,
                     "Unexpected Wexa failure %#x", rc);
        return;
    }
    // An abended task ends its routing abnormally: the relay ends with the partner's abend rather than
    // as if the transaction had ended well.
    const TCA *tca = TasTA_MyTCA();
    if (tca->Perm.AbendInfo.LatestAbend != 0) {
        dropPendingOutput();
        ComSU_CloseConv(handle);
        return;
    }
    const bool syncpoint = ComDL_HCB(handle)->SyncLevel == COMDL_SYNCLEVEL_SYNCPOINT;
    if (state == COMDL_STATE_RECEIVE && syncpoint && turnCame(handle)) state = COMDL_STATE_SEND;
    if (state != COMDL_STATE_SEND) {
        dropPendingOutput();
        ComSU_CloseConv(handle);
        return;
    }
    RegTE_IEntry *term = terminalOf(task.TCA_ComSUBET.Routing.SurrogateUse);
    if (term == nullptr) {
        SUPER_FAIL("(task holds its surrogate)", COMPONENT, 107, "A57A", SUPER_HALT_TASK, "No Principal Fac");
        return;
    }
    if (task.TranId[0] == '\0') {
        SUPER_FAIL("(task has a transaction id)", COMPONENT, 108, "A57A", SUPER_HALT_TASK,
                   "No Transaction Name ");
        return;
    }
    void *data = nullptr;
    uint16_t length = 0;
    if (TerBM_GetPendingData(nullptr, &data, &length) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028018E, 1, term->Key);
        ComSU_CloseConv(handle);
        freeSurrogate(term);
        return;
    }
    uint8_t *message = nullptr;
    uint32_t messageLength = 0;
    const char *sysId = task.TCA_ComSUBET.SysId;
    if (ComTR_Xform13TermIOData(static_cast<const uint8_t *>(data), length, nullptr, 3, COMTR_XFORM_3, 0,
                                sysId, COMTR_IO_LAST, &message, &messageLength) != 0) {
        ComSU_CloseConv(handle);
        freeSurrogate(term);
        return;
    }
    uint32_t code = sendMessage(handle, message, messageLength, &sub);
    release(message);
    if (code == 0) {
        ++term->OutputMessages;
        if (syncpoint) {
            // The partner sees the end with the syncpoint's outcome.
            term->SyncEndPending = 1;
            code = ComDL_Deallocate(handle, DEALLOCATE_SYNC_LEVEL, &sub);
        }
    }
    if (code == 0) {
        countSent(messageLength);
        return;
    }
    ComSU_CloseConv(handle);
    freeSurrogate(term);
    if (code == COMDL_BACKED_OUT) {
        if (ComTR_Syncpoint(COMSU_RCV_ROLLBACK) == QMV_ABEND) TasLU_CheckAbendA167();
        return;
    }
    (void)ComTR_ErrorHandling(code, sub, sysId, task.TranId);
}

KOVA_EXPORT void ComTR_APPCTerm(int32_t FromBackEndAbend, int32_t Forced) {
    TCA *tca = TasTA_MyTCA();
    TCA_Task &task = tca->Task;
    // The back end's abend ends a routed task without a unit of work before task end would.
    if (!routed(task) || task.TCA_ComSUBET.Routing.Ended != 0) return;
    releaseSurrogate(task);
    // A purge on another thread leaves the conversation to the task's own thread.
    if (task.TCA_ComSUBET.Routing.RoutingConv != 0 && (Forced == 0 || tca->TaskThread == drav_ThreadSelf()))
        endConversation(tca, FromBackEndAbend);
    countOnConnection(task);
    task.TCA_ComSUBET.Routing.Ended = 1;
}

KOVA_EXPORT uint32_t ComTR_RoutingHandle(void) {
    const TCA *tca = TasTA_MyTCA();
    return tca != nullptr ? tca->Task.TCA_ComSUBET.Routing.RoutingConv : 0;
}

KOVA_EXPORT void ComTR_ForgetRoutingHandle(void) {
    if (TCA *tca = TasTA_MyTCA()) tca->Task.TCA_ComSUBET.Routing.RoutingConv = 0;
}
