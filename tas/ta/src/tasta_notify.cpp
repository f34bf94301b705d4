// Waking another process's event responder: the element goes onto the target's queue first, under the
// target's TCAMutex, and only then is the wake-up message posted, so a responder that is already draining
// finds it and one message may serve many elements; while elements wait, no further message is posted. A
// missing mailbox is retried while the process lives.
#include "tas/ta/tasta_event.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/os/supos_process.h"
#include "sup/os/supos_threadmsg.h"

namespace {

constexpr int POST_TRIES = 10;
constexpr drav_Time POST_PAUSE = {1, 0};

// Posts the wake-up to target's responder. The thread id is read again for each try: the responder of a
// starting process publishes it only once its mailbox exists.
uint32_t wakeResponder(const TCA *target) {
    for (int tries = 1;; ++tries) {
        const uint32_t thread = __atomic_load_n(&target->ERTThreadId, __ATOMIC_ACQUIRE);
        const uint32_t rc = SupOS_ThreadMsgPost(thread, TASTA_WAKEUP_MESSAGE, 0, 0, nullptr);
        // A full mailbox holds wake-ups the responder has still to read; each gives a pass that comes
        // after this element was queued.
        if (rc == 0 || rc == SUPOS_THREADMSG_FULL) return 0;
        if (rc != SUPOS_THREADMSG_NO_QUEUE || tries == POST_TRIES ||
            SupOS_ProcessMayExist(target->ProcessId) == 0)
            return TASTA_NOTIFY_FAILED;
        drav_ThreadSleep(&POST_PAUSE);
    }
}

} // namespace

uint32_t TasTA_NotifyEventQueued(TCA *target, SupPR_EventElement *element, int32_t *queued) {
    INFTR_ENTRY(KOVA_COMP_TA, "(%p, %p)", static_cast<void *>(target), static_cast<void *>(element));
    if (queued != nullptr) *queued = 0;
    if (target == nullptr || element == nullptr) INFTR_RETURN_RC(TASTA_NOTIFY_FAILED);
    const int32_t locked = TasTA_LockUnlessDumping(&target->TCAMutex, __FILE__, __LINE__);
    if (target->TCAReady == 0) {
        if (locked) SupPR_MutexUnlockFP(&target->TCAMutex);
        INFTR_RETURN_RC(TASTA_NOTIFY_FAILED);
    }
    // Elements already waiting mean a wake-up is on its way: the responder drains the queue until it finds
    // it empty, so it takes this one in the same pass. Only a process that has gone needs telling apart.
    const bool waking = target->Perm.EventQueue.First.get() != nullptr;
    SupPR_AddToEventQueue(target, element);
    if (queued != nullptr) *queued = 1;
    if (locked) SupPR_MutexUnlockFP(&target->TCAMutex);
    if (waking && SupOS_ProcessMayExist(target->ProcessId) != 0) INFTR_RETURN_RC(0);
    INFTR_RETURN_RC(wakeResponder(target));
}

KOVA_EXPORT uint32_t TasTA_NotifyEvent(TCA *target, SupPR_EventElement *element) {
    return TasTA_NotifyEventQueued(target, element, nullptr);
}
