// What a task's and a process's end and a purge do to the interface's conversations: a task's own
// conversations are released (reason 233), a purged task's wait or outstanding request is cancelled, and an
// ending process's conversations are force-purged in the LU0 runtime.
#include "com/lu/comlu.h"
#include "com/lu/src/comlu_spi.h"

#include "platform/lurt/lurt.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>
#include <vector>

namespace {

constexpr char ANY_TARGET[8] = {};
constexpr int32_t REASON_TASK_END = 233;

// Copies of every connection of every pool, pools in name order.
std::vector<FEPIConnection> allPoolConnections(TCA *tca) {
    std::vector<FEPIConnection> all;
    FEPIPool pool;
    for (uint32_t rc = ComLU_FEPISpiGetFirstPool(tca, &pool); rc == 0;
         rc = ComLU_FEPISpiGetNextPool(tca, &pool)) {
        FEPIConnection c;
        for (uint32_t r = ComLU_FEPISpiGetFirstPoolConn(tca, pool.PoolName, ANY_TARGET, &c); r == 0;
             r = ComLU_FEPISpiGetNextPoolConn(tca, &c, ANY_TARGET))
            all.push_back(c);
    }
    return all;
}

// The first pool's block of task taskNumber (under the wait-queue lock, which the caller holds).
FEPIWaitingTask *findTaskBlock(TCA *tca, int32_t taskNumber, FEPIPool *pool) {
    for (uint32_t rc = ComLU_FEPISpiGetFirstPool(tca, pool); rc == 0;
         rc = ComLU_FEPISpiGetNextPool(tca, pool))
        if (FEPIWaitingTask *item = ComLU_FindWaitingTask(tca, pool, taskNumber)) return item;
    return nullptr;
}

// Unlinks and frees the block of taskNumber. A block a thread still sleeps on is posted instead (12): its
// waiter takes it out.
void dropTaskBlock(TCA *tca, int32_t taskNumber) {
    ComLU_LockWaitQueue(tca);
    FEPIPool pool;
    if (FEPIWaitingTask *item = findTaskBlock(tca, taskNumber, &pool)) {
        if (item->Cond.Chain.First.get() != nullptr)
            ComLU_Post(tca, item, FEPI_RC_SHUTTING_DOWN);
        else
            ComLU_DeleteQueueItem(tca, &pool, item);
    }
    ComLU_UnlockWaitQueue(tca);
}

} // namespace

uint32_t ComLU_FEPIApiCleanUp(TCA *tca, int32_t taskNumber) {
    uint32_t rc = ComLU_EndStartedTask(tca);
    if (!ComLU_TakeAllocated() || taskNumber <= 0) return rc;
    ComLU_SpiHold hold(tca);
    // A block a purge left behind (its thread ended inside the wait).
    dropTaskBlock(tca, taskNumber);
    for (const FEPIConnection &c : allPoolConnections(tca))
        if (c.TaskId == taskNumber) rc = ComLU_ReleaseConv(tca, c.Convid, REASON_TASK_END);
    return rc;
}

void ComLU_TaskExit(TCA *tca) {
    if (ComLU_FEPIIsInstalled() == 0 || tca == nullptr) return;
    ComLU_FEPIApiCleanUp(tca, tca->TaskNumber);
}

KOVA_EXPORT int32_t ComLU_FEPIApiCancel(TCA *tca, uint32_t taskNumber) {
    const int32_t task = int32_t(taskNumber);
    ComLU_SpiHold hold(tca);
    bool cancelled = false;
    ComLU_LockWaitQueue(tca);
    FEPIPool pool;
    if (FEPIWaitingTask *item = findTaskBlock(tca, task, &pool);
        item != nullptr && item->State == FEPI_RC_TIMED_OUT) {
        ComLU_Post(tca, item, FEPI_RC_CANCELLED);
        cancelled = true;
    }
    ComLU_UnlockWaitQueue(tca);
    if (!cancelled)
        for (const FEPIConnection &c : allPoolConnections(tca))
            if (c.TaskId == task && ComLU_LU0Purge(tca, ComLU_ConvidNumber(c.Convid)) == 0) {
                cancelled = true;
                break;
            }
    return cancelled ? 1 : 0;
}

KOVA_EXPORT void ComLU_ApiExit(void) {
    if (ComLU_FEPIIsInstalled() == 0) return;
    TCA *tca = TasTA_MyTCA();
    if (tca == nullptr) return;
    const int32_t task = tca->TaskNumber;
    {
        ComLU_SpiHold hold(tca);
        if (task > 0) {
            dropTaskBlock(tca, task);
            for (FEPIConnection c : allPoolConnections(tca))
                if (c.TaskId == task) {
                    ComLU_LU0ForcePurge(tca, ComLU_ConvidNumber(c.Convid));
                    ComLU_FEPISpiSetConnConvStatus(tca, &c, FEPI_NOCONV);
                }
        }
    }
    ComLU_LU0Terminate(tca);
}
