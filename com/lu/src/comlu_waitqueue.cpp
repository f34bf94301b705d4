// The tasks waiting for a pool's conversations, as far as INQUIRE and the region's shutdown need them:
// the wait-queue lock, the walk of a pool's waiting blocks for a target, the post that wakes one, the
// count, and the wake-up of all at a normal shutdown.
#include "com/lu/src/comlu_spi.h"

#include "com/lu/src/comlu_tmn_int.h"
#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_mutex.h"

#include <cstring>

namespace {

constexpr int32_t STATE_WAITING = 213;
constexpr char ANY_TARGET[8] = {};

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

} // namespace

void ComLU_LockWaitQueue(TCA *) {
    ComLU_RecursiveLockAcquire(&ConCO_RCAptr->TasFE_RCA.Section.WaitQueueLock);
}

void ComLU_UnlockWaitQueue(TCA *) {
    ComLU_RecursiveLockRelease(&ConCO_RCAptr->TasFE_RCA.Section.WaitQueueLock);
}

FEPIWaitingTask *ComLU_GetFirstQueueItem(TCA *, const FEPIPool *pool, const char *target) {
    auto *sentinel = static_cast<FEPIWaitingTask *>(pool->WaitQueue.get());
    return sentinel != nullptr ? firstMatchFrom(sentinel->Next.get(), target) : nullptr;
}

FEPIWaitingTask *ComLU_GetNextQueueItem(TCA *, FEPIWaitingTask *item, const char *target) {
    return firstMatchFrom(item->Next.get(), target);
}

void ComLU_Post(TCA *, FEPIWaitingTask *item, int32_t reason) {
    item->State = reason;
    SupPR_MutexLockFP(&item->Mutex);
    item->Posted = 1;
    SupPR_DoCondWakeup(&item->Cond, 0, 0);
    SupPR_MutexUnlockFP(&item->Mutex);
}

uint32_t ComLU_FEPIApiWaitConvNum(TCA *tca, const char *pool, const char *target) {
    FEPIPool rec;
    if (ComLU_FEPISpiGetPool(tca, pool, &rec) != 0) return 0;
    uint32_t n = 0;
    ComLU_LockWaitQueue(tca);
    for (FEPIWaitingTask *i = ComLU_GetFirstQueueItem(tca, &rec, target); i != nullptr;
         i = ComLU_GetNextQueueItem(tca, i, target))
        ++n;
    ComLU_UnlockWaitQueue(tca);
    return n;
}

uint32_t ComLU_FEPIApiKOVAShuttingDown(TCA *tca) {
    ComLU_SpiHold hold(tca);
    FEPIPool pool;
    for (uint32_t rc = ComLU_FEPISpiGetFirstPool(tca, &pool); rc == 0;
         rc = ComLU_FEPISpiGetNextPool(tca, &pool)) {
        ComLU_LockWaitQueue(tca);
        for (FEPIWaitingTask *i = ComLU_GetFirstQueueItem(tca, &pool, ANY_TARGET); i != nullptr;) {
            FEPIWaitingTask *next = ComLU_GetNextQueueItem(tca, i, ANY_TARGET); // the post ends i's match
            ComLU_Post(tca, i, FEPI_RC_SHUTTING_DOWN);
            i = next;
        }
        ComLU_UnlockWaitQueue(tca);
    }
    return 0;
}

// No task waits on a pool before the conversations' allocate: nothing to serve or tell.
uint32_t ComLU_FEPIApiHandleWaitingTasks(TCA *, const FEPIConnection *) {
    return 0;
}
uint32_t ComLU_FEPIApiPoolTargetOutOfService(TCA *, const char *, const char *) {
    return 0;
}
uint32_t ComLU_FEPIApiWaitingForTarget(TCA *, const char *, const char *) {
    return 0;
}
