// After a region process died: what it held of the transport goes back. Its sessions (those it opened, those
// it had taken over, and every session of its own listener anchor) are closed, which frees their queued
// buffers and wakes their readers; a wait it was counted in when it died no longer keeps a session; the
// transport buffers it held (got and not sent, or received and not released) are freed.
#include "com/su/src/comsu_xpint.h"

#include "kon/co/conco.h"
#include "sup/er/super.h"

#include <vector>

namespace {

using namespace comsu_xp;

struct Dead {
    uint32_t Pid;
    uint32_t AnchorPid;
};

int32_t heldBy(ComSU_TreeNode_t *node, void *argument) {
    const Dead *d = static_cast<const Dead *>(argument);
    const auto *icb = reinterpret_cast<const ComSU_XPICB_t *>(node);
    return icb->OpenerPid == d->Pid || icb->AdoptingServer == d->Pid || d->AnchorPid == d->Pid ? 1 : 0;
}

// With the ICB's mutex held: the dead process's counts go (its side's readers and senders were its own
// threads, which will never leave their waits).
void forgetWaits(ComSU_XPICB_t *icb, uint32_t dead) {
    SUPPR_ASSERT_HELD(&icb->Mutex);
    const bool opener = icb->OpenerPid == dead;
    ComSU_XPQueue_t &in = opener ? icb->B : icb->A;
    SupPR_Cond &cond = opener ? icb->CondB : icb->CondA;
    if (in.Waiters != 0 && cond.Chain.First) SupPR_DoCondWakeup(&cond, 1, 1);
    in.Waiters = 0;
    in.RecvLock = 0;
    (opener ? icb->A : icb->B).SendLock = 0;
    if (opener || icb->AdoptingServer == dead) icb->ChainWaiters = 0;
}

void closeSessions(ComSU_XPListenerAnchor_t *a, uint32_t dead) {
    Dead d{dead, a->Pid};
    SupPR_MutexLockFP(&a->TreeMutex);
    ComSU_TreeNode_t *found = nullptr;
    while (ComSU_FindPartialKeyInTreeCB(a->Root, nullptr, 0, heldBy, &found, &d) != 0) {
        auto *icb = reinterpret_cast<ComSU_XPICB_t *>(found);
        SupPR_MutexLockFP(&icb->Mutex);
        forgetWaits(icb, dead);
        ComSU_RemoveNodeFromTree(&a->Root, found);
        clearAndFree(icb);
    }
    SupPR_MutexUnlockFP(&a->TreeMutex);
    if (a->Pid != dead) return;
    // Nobody will take the dead listener's notices: its chain is emptied here, and closed sessions on it
    // freed.
    SupPR_MutexLockFP(&a->WaitAnyMutex);
    ComSU_XPICB_t *icb = a->ChainHead.get();
    a->ChainHead = a->ChainTail = nullptr;
    SupPR_MutexUnlockFP(&a->WaitAnyMutex);
    while (icb != nullptr) {
        ComSU_XPICB_t *next = icb->ChainNext.get();
        SupPR_MutexLockFP(&icb->Mutex);
        icb->ChainNext = nullptr;
        offChain(icb);
        leaveClosed(icb);
        icb = next;
    }
}

} // namespace

KOVA_EXPORT void ComSU_XPCleanUpProcess(uint32_t ProcessId) {
    ComSU_XData_t *x = ConCO_RCAptr != nullptr ? xdata() : nullptr;
    if (x == nullptr || ProcessId == 0) return;
    // The anchors live for the region's life: the chain is read under its mutex, the sessions closed after.
    std::vector<ComSU_XPListenerAnchor_t *> anchors;
    SupPR_MutexLockFP(&x->AnchorMutex);
    for (ComSU_XPListenerAnchor_t *a = x->Anchors.get(); a != nullptr; a = a->Next)
        anchors.push_back(a);
    SupPR_MutexUnlockFP(&x->AnchorMutex);
    for (ComSU_XPListenerAnchor_t *a : anchors)
        closeSessions(a, ProcessId);
    ComSU_XPReleaseBuffersOf(ProcessId);
}
