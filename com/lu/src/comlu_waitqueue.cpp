// The tasks waiting for a pool's conversations: the wait-queue lock, a pool's chain of waiting blocks
// (added, searched for a target, removed by their own task), the wait and the post that ends it, and who
// is woken why: a conversation allocated for the task, the region's shutdown, the pool or target out of
// service.
#include "com/lu/src/comlu_spi.h"

#include "com/lu/src/comlu_tmn_int.h"
#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "sup/pr/suppr_cond.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_mutex.h"
#include "com/lu/comlu_tmn.h"
#include "platform/lurt/lurt.h"
#include "msg/msgids.h"

#include <chrono>
#include <cstring>

namespace {

// A block carries this value from the moment it is queued until a post overwrites it with a
// reason. A wait that runs out leaves it in place, so ComLU_RemoveWaitingTask then returns 213 to
// the task as its result.
constexpr int32_t STATE_WAITING = 213;
constexpr char ANY_TARGET[8] = {};

// The wildcard works on both sides: ANY_TARGET as the search key takes every waiting block, and a
// block queued with ANY_TARGET fits every key. A search for T1 thus finds waiters for T1 and for
// any target, but not those for T2. Blocks already posted no longer match, even while they are
// still in the chain.
bool matches(const FEPIWaitingTask *item, const char *target) {
    return item->State == STATE_WAITING &&
           (std::memcmp(target, ANY_TARGET, 8) == 0 || std::memcmp(item->TargetName, ANY_TARGET, 8) == 0 ||
            std::memcmp(item->TargetName, target, 8) == 0);
}

FEPIWaitingTask *firstMatchFrom(FEPIWaitingTask *item, const char *target) {
    for (; item != nullptr; item = item->Next.get())
        if (matches(item, target)) return item;
    return nullptr;
}

ComLU_SegmentHeader *waitSegment() {
    return ConCO_RCAptr->TasFE_RCA.Section.WaitQueueSegment.get();
}

// The pool's sentinel is given back by the last waiter to leave a pool that was deleted meanwhile.
void freeOrphanedSentinel(FEPIWaitingTask *sentinel, const char *poolName) {
    // Call this with the queue lock held, after the caller's own block has been unlinked; a
    // remaining block means a later waiter does the freeing.
    if (sentinel->Next.get() != nullptr) return;
    FEPIPool now;
    // Finding the name is not enough: a pool installed again under the same name has another
    // sentinel, and the old one must still be freed. Hence the pointer comparison.
    if (ComLU_GetByKey0(FEPI_TABLE_POOL, poolName, 8, &now, sizeof now) == 0 &&
        now.WaitQueue.get() == sentinel)
        return;
    ComLU_FaaTmnFreeBlock(waitSegment(), sentinel);
}

// The waiting blocks of pool that match target; with namedOnly those that wait for a target by name.
uint32_t countWaiting(TCA *tca, const char *pool, const char *target, bool namedOnly) {
    FEPIPool rec;
    if (ComLU_FEPISpiGetPool(tca, pool, &rec) != 0) return 0;
    uint32_t n = 0;
    ComLU_LockWaitQueue(tca);
    for (FEPIWaitingTask *i = ComLU_GetFirstQueueItem(tca, &rec, target); i != nullptr;
         i = ComLU_GetNextQueueItem(tca, i, target))
        n += !namedOnly || std::memcmp(i->TargetName, ANY_TARGET, 8) != 0;
    ComLU_UnlockWaitQueue(tca);
    return n;
}

// Posts every still-waiting block of the pool that matches target with reason.
void postWaiting(TCA *tca, const FEPIPool &pool, const char *target, int32_t reason) {
    // The lock is held for the whole walk. A posted task needs the same lock to remove its block,
    // so it cannot free one that the walk still has to read.
    ComLU_LockWaitQueue(tca);
    for (FEPIWaitingTask *i = ComLU_GetFirstQueueItem(tca, &pool, target); i != nullptr;) {
        FEPIWaitingTask *next = ComLU_GetNextQueueItem(tca, i, target); // the post ends i's match
        ComLU_Post(tca, i, reason);
        i = next;
    }
    ComLU_UnlockWaitQueue(tca);
}

} // namespace

void ComLU_LockWaitQueue(TCA *) {
    ComLU_RecursiveLockAcquire(&ConCO_RCAptr->TasFE_RCA.Section.WaitQueueLock);
}

void ComLU_UnlockWaitQueue(TCA *) {
    ComLU_RecursiveLockRelease(&ConCO_RCAptr->TasFE_RCA.Section.WaitQueueLock);
}

// The sentinel is a block that heads the chain and is never a candidate itself, so the search
// starts behind it. The caller must hold the queue lock for as long as it uses the result.
FEPIWaitingTask *ComLU_GetFirstQueueItem(TCA *, const FEPIPool *pool, const char *target) {
    auto *sentinel = static_cast<FEPIWaitingTask *>(pool->WaitQueue.get());
    return sentinel != nullptr ? firstMatchFrom(sentinel->Next.get(), target) : nullptr;
}

FEPIWaitingTask *ComLU_GetNextQueueItem(TCA *, FEPIWaitingTask *item, const char *target) {
    return firstMatchFrom(item->Next.get(), target);
}

void ComLU_Post(TCA *, FEPIWaitingTask *item, int32_t reason) {
    // The reason is stored before Posted is set, so a task that sees Posted also finds its result
    // in place.
    item->State = reason;
    SupPR_MutexLockFP(&item->Mutex);
    // The waiter tests Posted under this same mutex, so the wake-up cannot fall between its test
    // and its sleep and be lost.
    item->Posted = 1;
    SupPR_DoCondWakeup(&item->Cond, 0, 0);
    SupPR_MutexUnlockFP(&item->Mutex);
}

// Counts waiters that would accept the target, including those that take any. With one task
// waiting for T1 and one for any target, this gives 2 for T1, while ComLU_FEPIApiWaitingForTarget
// gives 1.
uint32_t ComLU_FEPIApiWaitConvNum(TCA *tca, const char *pool, const char *target) {
    return countWaiting(tca, pool, target, false);
}

uint32_t ComLU_FEPIApiKOVAShuttingDown(TCA *tca) {
    ComLU_SpiHold hold(tca);
    FEPIPool pool;
    for (uint32_t rc = ComLU_FEPISpiGetFirstPool(tca, &pool); rc == 0;
         rc = ComLU_FEPISpiGetNextPool(tca, &pool))
        postWaiting(tca, pool, ANY_TARGET, FEPI_RC_SHUTTING_DOWN);
    return 0;
}

FEPIWaitingTask *ComLU_AddWaitingTask(TCA *tca, const FEPIPool *pool, const char *target) {
    auto *item = static_cast<FEPIWaitingTask *>(ComLU_FaaTmnAllocBlock(waitSegment()));
    if (item == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV109046W, 1);
        return nullptr;
    }
    // Zeroing also clears Posted and Next, and the null Next is what makes the block a valid end
    // of the chain.
    std::memset(static_cast<void *>(item), 0, sizeof *item);
    std::memcpy(item->TargetName, target, 8);
    item->TaskId = ComLU_GetCurrentTaskId(tca);
    item->State = STATE_WAITING;
    SupPR_MutexInit(&item->Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, FEPIWaitingTask::MutexSignature);
    SupPR_CondInit(&item->Cond);
    // The block is complete before it is linked, because another task may post it as soon as the
    // lock is released. Appending at the end keeps the chain in order of arrival, and searches
    // from the front therefore serve the longest waiter first. The pool must already have its
    // sentinel, as the walk starts there without a null test.
    ComLU_LockWaitQueue(tca);
    auto *last = static_cast<FEPIWaitingTask *>(pool->WaitQueue.get());
    while (last->Next.get() != nullptr)
        last = last->Next.get();
    last->Next = item;
    ComLU_UnlockWaitQueue(tca);
    return item;
}

FEPIWaitingTask *ComLU_FindWaitingTask(TCA *, const FEPIPool *pool, int32_t taskId) {
    for (auto *i = static_cast<FEPIWaitingTask *>(pool->WaitQueue.get()); i != nullptr; i = i->Next.get())
        if (i->TaskId == taskId) return i;
    return nullptr;
}

// Starting at the sentinel gives even the first waiter a predecessor, so unlinking needs no
// special case. The block is freed whether or not it was found in the chain; the caller must hold
// the queue lock and not touch item afterwards.
int32_t ComLU_DeleteQueueItem(TCA *, const FEPIPool *pool, FEPIWaitingTask *item) {
    int32_t found = 0;
    for (auto *i = static_cast<FEPIWaitingTask *>(pool->WaitQueue.get()); i != nullptr; i = i->Next.get())
        if (i->Next.get() == item) {
            i->Next = item->Next;
            found = 1;
            break;
        }
    SupPR_CondTerminate(&item->Cond);
    SupPR_MutexTerminate(&item->Mutex);
    ComLU_FaaTmnFreeBlock(waitSegment(), item);
    return found;
}

int32_t ComLU_RemoveWaitingTask(TCA *tca, char *convid, const FEPIPool *pool, uint32_t *seqNumIn,
                                uint32_t *seqNumOut, uint32_t *sessnStatus) {
    ComLU_LockWaitQueue(tca);
    FEPIWaitingTask *item = ComLU_FindWaitingTask(tca, pool, ComLU_GetCurrentTaskId(tca));
    int32_t state = FEPI_RC_STORE_FAILED;
    if (item != nullptr && item->TaskId != -1) {
        // The result comes from State, not from how ComLU_Wait ended. If a post with 0 arrives
        // after the time ran out but before this lock is taken, the task still receives its
        // conversation. The output fields are written only for state 0.
        state = item->State;
        if (state == 0) {
            std::memcpy(convid, item->Convid, 8);
            if (seqNumIn != nullptr) *seqNumIn = item->SeqNumIn;
            if (seqNumOut != nullptr) *seqNumOut = item->SeqNumOut;
            if (sessnStatus != nullptr) *sessnStatus = item->SessnStatus;
        }
        ComLU_DeleteQueueItem(tca, pool, item);
        freeOrphanedSentinel(static_cast<FEPIWaitingTask *>(pool->WaitQueue.get()), pool->PoolName);
    }
    ComLU_UnlockWaitQueue(tca);
    return state;
}

uint32_t ComLU_Wait(FEPIWaitingTask *item, int32_t timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::seconds(timeout > 0 ? timeout : 0);
    SupPR_MutexHold hold(&item->Mutex);
    uint32_t rc = 0;
    // A post may come first; a wake-up without the word set waits again for what is left.
    while (item->Posted == 0) {
        int32_t left = 0;
        if (timeout > 0) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (ms <= 0) {
                rc = SUPPR_COND_TIMEDOUT;
                break;
            }
            // Rounds up to whole seconds: 1500 ms left gives 2, and 1 ms gives 1. Rounding down
            // would turn the last fraction into 0, the value passed when there is no time limit.
            left = int32_t((ms + 999) / 1000);
        }
        rc = SupPR_CondTimedWaitCancellable(&item->Cond, hold, left);
        if (rc == SUPPR_COND_NO_STORAGE) break;
    }
    // A post that arrived together with a timeout or an error wins.
    return item->Posted != 0 ? 0 : rc;
}

uint32_t ComLU_FEPIApiHandleWaitingTasks(TCA *tca, const FEPIConnection *conn) {
    ComLU_SpiHold hold(tca);
    FEPIConnection c;
    if (ComLU_ReturnConn(&c, conn->NodeName, conn->TargetName) != 0) return FEPI_RC_NO_CONNECTION;
    // A connection that cannot take a conversation now is no error: the waiters simply stay
    // queued.
    if (c.ConvStatus != FEPI_NOCONV ||
        ComLU_EffectiveAcqStatus(c.AcqStatus, c.RequiredState) != FEPI_ACQUIRED ||
        c.ServStatus != FEPI_INSERVICE || ComLU_NodeInService(c.NodeName) == 0)
        return 0;
    FEPIPool pool;
    if (const uint32_t rc = ComLU_FEPISpiGetPool(tca, c.PoolName, &pool); rc != 0) return rc;
    uint32_t rc = 0;
    // Held from choosing the waiter to posting it, so the chosen block cannot be removed while the
    // allocation writes into it.
    ComLU_LockWaitQueue(tca);
    if (FEPIWaitingTask *item = ComLU_GetFirstQueueItem(tca, &pool, c.TargetName)) {
        uint32_t id = 0;
        rc = ComLU_LU0Allocate(tca, c.NodeName, c.ApplName, &id, &item->SeqNumIn, &item->SeqNumOut,
                               &item->SessnStatus);
        // The connection's records are updated before the post, so the woken task finds itself
        // entered as owner. If the allocation fails, the waiter is not posted and keeps waiting,
        // and the code goes back to the caller.
        if (rc == 0) {
            ComLU_ConvidText(id, item->Convid);
            ComLU_FEPISpiSetConvid(tca, c.NodeName, c.TargetName, item->Convid);
            ComLU_FEPISpiSetConnTaskId(tca, &c, item->TaskId);
            ComLU_FEPISpiSetConnConvStatus(tca, &c, FEPI_CONV_APPLICATION);
            ComLU_Post(tca, item, 0);
        }
    }
    ComLU_UnlockWaitQueue(tca);
    return rc;
}

uint32_t ComLU_FEPIApiPoolTargetOutOfService(TCA *tca, const char *pool, const char *target) {
    ComLU_SpiHold hold(tca);
    FEPIPool rec;
    if (ComLU_FEPISpiGetPool(tca, pool, &rec) != 0) return FEPI_RC_NO_POOL;
    postWaiting(tca, rec, target, FEPI_RC_OUT_OF_SERVICE);
    return 0;
}

// The tasks that wait for this very target (not those that take any).
uint32_t ComLU_FEPIApiWaitingForTarget(TCA *tca, const char *pool, const char *target) {
    return countWaiting(tca, pool, target, true);
}
