// POST and WAIT EVENT: a POST's timer (an element of type 7) posts an ECB of its own through a wait control
// block; WAIT EVENT sleeps on the block of an ECB until it is posted, by the timer, by a cancellation or by
// hand (found by the hand-post scanner, the interval-control process's second loop). Lock order: ICQMutex,
// WaitQMutex, a block's WCBMutex.
#include "kon/ti/src/conti_area.h"
#include "msg/msgids.h"

#include "kon/co/conco.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/os/supos_area.h"
#include "sup/os/supos_signal.h"
#include "sup/pr/suppr_exc.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

namespace {

enum : uint32_t {
    PURGE_AGE = 1800,
};

bool has(const PincaOptions *o, uint32_t bit) {
    return (o->OpMask & 1u << bit) != 0;
}

void push(RegionAddr &head, ConTI_WCB *wcb) {
    wcb->Next = static_cast<ConTI_WCB *>(head.get());
    head = wcb;
}

// Takes wcb off the list at head; false when it is not there.
bool unlink(RegionAddr &head, ConTI_WCB *wcb) {
    RegionPtr<ConTI_WCB> *at = reinterpret_cast<RegionPtr<ConTI_WCB> *>(&head);
    while (at->get() != nullptr && at->get() != wcb)
        at = &at->get()->Next;
    if (at->get() == nullptr) return false;
    *at = wcb->Next.get();
    wcb->Next = nullptr;
    return true;
}

ConTI_WCB *find(RegionAddr head, const void *ecb) {
    for (auto *w = static_cast<ConTI_WCB *>(head.get()); w != nullptr; w = w->Next)
        if (w->ECB.get() == ecb) return w;
    return nullptr;
}

ConTI_WCB *newWCB() {
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(ConTI_WCB), nullptr, KOVA_COMP_IC, &block) != QMV_OK) return nullptr;
    std::memset(block, 0, sizeof(ConTI_WCB));
    auto *w = static_cast<ConTI_WCB *>(block);
    SupPR_MutexInit(&w->WCBMutex, SUPPR_MUTEXTYPE_CRUCIAL, ConTI_WCB::WCBMutexSignature);
    SupPR_CondInit(&w->WCBCond);
    return w;
}

void deleteICE(ConTI_ICE *ice) {
    if (ConTI_DeleteICE(ice) != QMV_OK) SupER_Log(SUPER_CSMT, kova::msg::QMV007008E, 70);
}

uint32_t postScanInterval() {
    return ConCO_RCAptr->Perm.RegionRecord->PostScanInterval;
}

void cancelPostAtEnd(uint32_t) {
    ConTI_TaskBlock *b = ConTI_MyTaskBlock();
    if (b == nullptr || (b->Flags & CONTI_TASKFLAG_POST) == 0) return;
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->ICQMutex);
    ConTI_CancelPostLOCKICQ();
    SupPR_MutexUnlockFP(&a->ICQMutex);
}

} // namespace

void ConTI_FreeWCB(ConTI_WCB *wcb) {
    SupPR_MutexTerminate(&wcb->WCBMutex);
    SupPR_CondTerminate(&wcb->WCBCond);
    if (wcb->ECBOwned != 0 && StoRE_TaskSHFree(wcb->ECB.get()) != QMV_OK)
        SupER_Log(SUPER_CSMT, kova::msg::QMV007016E, 71);
    if (StoRE_RegionDeallocate(wcb, 0) != QMV_OK) SupER_Log(SUPER_CSMT, kova::msg::QMV007016E, 72);
}

void ConTI_ExpireWaitLockWaitQ(ConTI_WCB *wcb, int32_t free) {
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&wcb->WCBMutex);
    wcb->Posted = 1;
    *wcb->ECB.get() = CONTI_ECB_POSTED;
    unlink(a->WaitList, wcb);
    if (free == 0 || wcb->Waiting == 1) push(a->ExpiredWaitList, wcb);
    if (wcb->Waiting == 1 && wcb->WCBCond.Chain.First) SupPR_DoCondWakeup(&wcb->WCBCond, 0, 0);
    const bool freeNow = free == 1 && wcb->Waiting == 0;
    SupPR_MutexUnlockFP(&wcb->WCBMutex);
    if (freeNow) ConTI_FreeWCB(wcb);
}

void ConTI_ExpireWait(void *block, int32_t free) {
    ConTI_ControlArea *a = ConTI_Area();
    auto *wcb = static_cast<ConTI_WCB *>(block);
    SupPR_MutexLockFP(&a->WaitQMutex);
    if (find(a->WaitList, wcb->ECB.get()) == wcb) ConTI_ExpireWaitLockWaitQ(wcb, free);
    SupPR_MutexUnlockFP(&a->WaitQMutex);
}

void ConTI_CancelPostLOCKICQ() {
    ConTI_ControlArea *a = ConTI_Area();
    const int32_t me = TasTA_MyTCA()->ProcessId;
    for (ConTI_ICE *e = a->ICQHead; e != nullptr; e = e->Next) {
        if (e->Type != CONTI_ICETYPE_POST || e->OwnerProcess != me) continue;
        ConTI_ExpireWait(e->WaitBlock.get(), 1);
        deleteICE(e);
        if (ConTI_TaskBlock *b = ConTI_MyTaskBlock()) b->Flags &= ~CONTI_TASKFLAG_POST;
        return;
    }
}

void ConTI_WakeupPostThread() {
    ConTI_ControlArea *a = ConTI_Area();
    if (postScanInterval() != 0 && a->PostScanCond.Chain.First) SupPR_DoCondWakeup(&a->PostScanCond, 0, 0);
}

void ConTI_PurgeExpiredWaits() {
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->WaitQMutex);
    const int64_t now = ConTI_Now();
    RegionPtr<ConTI_WCB> *at = reinterpret_cast<RegionPtr<ConTI_WCB> *>(&a->ExpiredWaitList);
    while (ConTI_WCB *w = at->get()) {
        if (w->Waiting == 0 && now - w->PostTime > PURGE_AGE) {
            *at = w->Next.get();
            ConTI_FreeWCB(w);
        } else {
            at = &w->Next;
        }
    }
    SupPR_MutexUnlockFP(&a->WaitQMutex);
}

KOVA_EXPORT uint32_t ConTI_RequestPost(PincaOptions *options) {
    // The ECB's address goes into the program's pointer under the queue mutexes.
    if (has(options, KOVA_BIT_POST_SET) &&
        SupOS_CheckArea(options->Values.SET.Ptr, sizeof(void *), 1) != QMV_OK)
        return QMV_ABEND;
    uint32_t hours = 0, minutes = 0, seconds = 0;
    if (ConTI_ValidateTime(options, CONTI_CMD_POST, &hours, &minutes, &seconds) != QMV_OK) {
        const int32_t resp2 = hours > 99 ? 4 : minutes > 59 ? 5 : seconds > 59 ? 6 : -1;
        return TasTA_RaiseCondition(KOVA_RESP_INVREQ, resp2);
    }
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->ICQMutex);
    ConTI_CancelPostLOCKICQ();
    int64_t now = 0;
    const int64_t expiry = ConTI_GetTime(options, CONTI_CMD_POST, hours, minutes, seconds, &now);
    if (expiry > INT32_MAX) {
        SupPR_MutexUnlockFP(&a->ICQMutex);
        return TasTA_RaiseCondition(KOVA_RESP_INVREQ, -1);
    }
    const char *reqId = has(options, KOVA_BIT_POST_REQID)
                            ? reinterpret_cast<const char *>(options->Values.REQID.Raw)
                            : nullptr;
    ConTI_ICE *ice = nullptr;
    const uint32_t rc =
        ConTI_CreateICE(reqId, CONTI_STARTKIND_INTERNAL, int32_t(expiry), CONTI_ICETYPE_POST, &ice);
    if (rc != QMV_OK) {
        SupPR_MutexUnlockFP(&a->ICQMutex);
        if (rc == CONTI_EDUPLICATE_REQID) return TasTA_RaiseCondition(KOVA_RESP_INVREQ, -1);
        return ConTI_AbendTask("A07B", kova::msg::QMV007013E, 73);
    }
    ConTI_WCB *wcb = newWCB();
    void *ecb = nullptr;
    // The ECB belongs to its block and to interval control, not to the task: a timer may outlive the task.
    if (wcb == nullptr || StoRE_TaskSharedAllocate(4, nullptr, &ecb, 0, KOVA_COMP_IC) != QMV_OK) {
        if (wcb != nullptr) ConTI_FreeWCB(wcb);
        ice->Status = CONTI_ICESTATUS_KILLED;
        deleteICE(ice);
        SupPR_MutexUnlockFP(&a->ICQMutex);
        return ConTI_AbendTask("A07B", kova::msg::QMV007058E, 74);
    }
    ice->WaitBlock = wcb;
    wcb->ECB = static_cast<uint32_t *>(ecb);
    wcb->ECBOwned = 1;
    wcb->PostTime = int32_t(expiry);
    ice->Status = CONTI_ICESTATUS_NOT_EXPIRABLE;
    if (has(options, KOVA_BIT_POST_SET)) *static_cast<void **>(options->Values.SET.Ptr) = ecb;
    SupPR_MutexLockFP(&a->WaitQMutex);
    if (expiry <= now) {
        *wcb->ECB.get() = CONTI_ECB_POSTED;
        wcb->Posted = 1;
        push(a->ExpiredWaitList, wcb);
        SupPR_MutexUnlockFP(&a->WaitQMutex);
        ice->Status = CONTI_ICESTATUS_EXPIRED;
        deleteICE(ice);
        SupPR_MutexUnlockFP(&a->ICQMutex);
        const bool interval = has(options, KOVA_BIT_POST_INTERVAL) || has(options, KOVA_BIT_POST_AFTER);
        return interval ? QMV_OK : TasTA_RaiseCondition(KOVA_RESP_EXPIRED, -1);
    }
    push(a->WaitList, wcb);
    if (wcb->Next.get() == nullptr) ConTI_WakeupPostThread();
    SupPR_MutexUnlockFP(&a->WaitQMutex);
    ConTI_ExpirableICE(ice);
    SupPR_MutexUnlockFP(&a->ICQMutex);
    if (ConTI_TaskBlock *b = ConTI_MyTaskBlock()) {
        b->Flags |= CONTI_TASKFLAG_POST;
        // The timer must not post into an ECB after the task is gone: its end cancels the POST.
        const int32_t task = TasTA_MyTCA()->TaskNumber;
        if (b->CancelPostTask != task) {
            b->CancelPostTask = task;
            TasTA_CallOnExit(cancelPostAtEnd);
        }
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t ConTI_RequestWaitEvent(PincaOptions *options) {
    void *ecb = has(options, KOVA_BIT_WAIT_EVENT_ECADDR) && options->Values.ECADDR.Ptr != nullptr
                    ? *static_cast<void **>(options->Values.ECADDR.Ptr)
                    : nullptr;
    if (ecb == nullptr) return TasTA_RaiseCondition(KOVA_RESP_INVREQ, 2);
    if (StoRE_InRegionStorage(ecb, 4) == 0 || (reinterpret_cast<uintptr_t>(ecb) & 3) != 0)
        return TasTA_RaiseCondition(KOVA_RESP_INVREQ, 6);
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->WaitQMutex);
    ConTI_WCB *wcb = find(a->WaitList, ecb);
    if (wcb == nullptr) wcb = find(a->ExpiredWaitList, ecb);
    if (wcb == nullptr) {
        SupPR_MutexUnlockFP(&a->WaitQMutex);
        if (postScanInterval() == 0) return TasTA_RaiseCondition(KOVA_RESP_INVREQ, 6);
        if (*static_cast<volatile uint32_t *>(ecb) == CONTI_ECB_POSTED) return QMV_OK;
        wcb = newWCB();
        if (wcb == nullptr) return ConTI_AbendTask("A07B", kova::msg::QMV007058E, 75);
        wcb->ECB = static_cast<uint32_t *>(ecb);
        SupPR_MutexLockFP(&a->WaitQMutex);
        push(a->WaitList, wcb);
        if (wcb->Next.get() == nullptr) ConTI_WakeupPostThread();
    }
    SupPR_MutexLockFP(&wcb->WCBMutex);
    if (wcb->Waiting == 1) {
        SupPR_MutexUnlockFP(&a->WaitQMutex);
        SupPR_MutexUnlockFP(&wcb->WCBMutex);
        return TasTA_RaiseCondition(KOVA_RESP_INVREQ, -1);
    }
    ConTI_TaskBlock *b = ConTI_MyTaskBlock();
    if (wcb->Posted == 0) {
        if (b != nullptr && has(options, KOVA_BIT_WAIT_EVENT_NAME))
            std::memcpy(b->WaitName, options->Values.NAME.Str, sizeof options->Values.NAME.Str);
        wcb->Waiting = 1;
        SupPR_MutexUnlockFP(&a->WaitQMutex);
        // Posters take WaitQMutex before WCBMutex: the list lock is taken again only without the block's.
        for (;;) {
            while (wcb->Posted == 0)
                SupPR_CondTimedWait(&wcb->WCBCond, &wcb->WCBMutex, SUPPR_COND_NO_LIMIT);
            SupPR_MutexUnlockFP(&wcb->WCBMutex);
            SupPR_MutexLockFP(&a->WaitQMutex);
            SupPR_MutexLockFP(&wcb->WCBMutex);
            if (wcb->Posted != 0) break;
            SupPR_MutexUnlockFP(&a->WaitQMutex);
        }
        if (b != nullptr) std::memset(b->WaitName, 0, sizeof b->WaitName);
    }
    unlink(a->ExpiredWaitList, wcb);
    SupPR_MutexUnlockFP(&a->WaitQMutex);
    SupPR_MutexUnlockFP(&wcb->WCBMutex);
    ConTI_FreeWCB(wcb);
    return QMV_OK;
}

KOVA_EXPORT void ConTI_ScanForHandPosts(void *) {
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->WaitQMutex);
    const int32_t interval = int32_t(postScanInterval());
    TRY for (;;) {
        SupPR_CondTimedWaitCancellable(&a->PostScanCond, &a->WaitQMutex,
                                       a->WaitList && interval > 0 ? interval : SUPPR_COND_NO_LIMIT);
        for (auto *w = static_cast<ConTI_WCB *>(a->WaitList.get()); w != nullptr;) {
            ConTI_WCB *next = w->Next;
            if (*static_cast<volatile uint32_t *>(static_cast<void *>(w->ECB.get())) != CONTI_ECB_POSTED) {
                w = next;
                continue;
            }
            if (w->ECBOwned == 0) {
                ConTI_ExpireWaitLockWaitQ(w, 0);
                w = next;
                continue;
            }
            // A POST's ECB posted by hand before its timer: its timer goes too. The list may change
            // meanwhile, so the scan begins again.
            SupPR_MutexUnlockFP(&a->WaitQMutex);
            SupPR_MutexLockFP(&a->ICQMutex);
            for (ConTI_ICE *e = a->ICQHead; e != nullptr;) {
                ConTI_ICE *n = e->Next;
                if (e->Type == CONTI_ICETYPE_POST && e->WaitBlock.get() == w) deleteICE(e);
                e = n;
            }
            ConTI_ExpireWait(w, 0);
            SupPR_MutexUnlockFP(&a->ICQMutex);
            SupPR_MutexLockFP(&a->WaitQMutex);
            w = static_cast<ConTI_WCB *>(a->WaitList.get());
        }
    }
    CATCH_ALL
    if (!exc_matches(THIS_CATCH, &pthread_cancel_e)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV007059E, 76, SupPR_ExceptionToString(THIS_CATCH));
        SUPER_FAIL("the scan of hand posts ran without an exception", KOVA_COMP_IC, 77, "U0714",
                   SUPER_HALT_REGION, "Unexpected exception (%s) while processing hand posts.",
                   SupPR_ExceptionToString(THIS_CATCH));
    }
    RERAISE;
    ENDTRY
}
