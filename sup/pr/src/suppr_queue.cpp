// Region message queues: a doubly linked list of message cells, oldest at Head, under the queue's noncrucial
// mutex, with readers asleep on the queue's condition while the list is empty. Cells are taken from and given
// back to the queue's own quickcell pool through the pool's take and give-back, so that the pool's free list
// and segment counts stay the storage manager's business.
// Lock order: the queue's mutex, then the pool's ("QMV4807M", and the region pool's after it), or the
// condition's (a wake-up); a reader gives the queue's mutex up while it waits.
#include "sup/pr/suppr_queue.h"

#include "inf/tr/inftr.h"
#include "platform/dce/dce.h"
#include "sto/re/store.h"
#include "sup/er/super.h"

#include <cstring>
#include <unistd.h>

namespace {

constexpr char POOL_TAG[] = "QMV56QUE";

// A record that create made and the last destroy has not zeroed. Read without the mutex: it catches a record
// never made or already ended, not a destroy racing with the call (the caller's error).
bool live(const SupPR_Queue *queue) {
    return queue != nullptr && std::memcmp(queue->Mutex.Signature, SupPR_Queue::MutexSignature, 8) == 0 &&
           queue->Pool.get() != nullptr && queue->OpenCount != 0;
}

bool heldByThisThread(const SupPR_Mutex *mutex) {
    return mutex->LockCount != 0 && mutex->OwnerThread == static_cast<uint32_t>(gettid());
}

// Waits until the queue holds a message. Called and returns with the queue's mutex held; 0, or the wait's
// code with the mutex still held. An exception (the A561 abend, a cancel) leaves with the mutex released,
// whether the wait had already given it up or not: a mutex kept by a thread that has left would stop every
// other user of the queue.
uint32_t awaitMessage(SupPR_Queue *queue) {
    volatile uint32_t rc = QMV_OK;
    // clang-format off
    TRY
        while (queue->Head.get() == nullptr && rc == QMV_OK)
            rc = SupPR_CondTimedWait(&queue->Cond, &queue->Mutex, SUPPR_COND_NO_LIMIT);
    CATCH_ALL
        if (heldByThisThread(&queue->Mutex)) SupPR_MutexUnlockFP(&queue->Mutex);
        RERAISE;
    ENDTRY
    // clang-format on
    return rc;
}

// Takes the oldest cell off the list. The caller holds the queue's mutex and has seen Head nonzero.
SupPR_QueueCell *unlinkHead(SupPR_Queue *queue) {
    SupPR_QueueCell *cell = queue->Head;
    SupPR_QueueCell *newer = cell->Next;
    if (newer == nullptr)
        queue->Tail = nullptr;
    else
        newer->Prev = nullptr;
    queue->Head = newer;
    return cell;
}

// Puts cell at the tail. The caller holds the queue's mutex.
void linkTail(SupPR_Queue *queue, SupPR_QueueCell *cell) {
    cell->Next = nullptr;
    cell->Prev = queue->Tail;
    if (queue->Tail.get() != nullptr) queue->Tail->Next = cell;
    if (queue->Head.get() == nullptr) queue->Head = cell;
    queue->Tail = cell;
}

} // namespace

KOVA_EXPORT uint32_t SupPR_QueueCreate(SupPR_Queue *queue, uint32_t size, uint32_t count) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %u, %u)", static_cast<void *>(queue), size, count);
    // A pool of no cells that never grows could take no message.
    if (queue == nullptr || count == 0 || size > UINT32_MAX - sizeof(SupPR_QueueCell))
        INFTR_RETURN_RC(SUPPR_QUEUE_INVALID);
    SupPR_MutexInit(&queue->Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, SupPR_Queue::MutexSignature);
    SupPR_CondInit(&queue->Cond);
    queue->OpenCount = 1;
    queue->MsgSize = size;
    queue->Tail = nullptr;
    queue->Head = nullptr;
    StoRE_QCPool *pool = nullptr;
    const uint32_t rc = StoRE_QCInit(count, size + sizeof(SupPR_QueueCell), count, POOL_TAG, &pool);
    if (rc != QMV_OK) {
        SupPR_MutexTerminate(&queue->Mutex);
        SupPR_CondTerminate(&queue->Cond);
        std::memset(static_cast<void *>(queue), 0, sizeof *queue);
        INFTR_RETURN_RC(rc);
    }
    queue->Pool = pool;
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT uint32_t SupPR_QueueOpen(SupPR_Queue *queue) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(queue));
    if (!live(queue)) INFTR_RETURN_RC(SUPPR_QUEUE_INVALID);
    SupPR_MutexLockFP(&queue->Mutex);
    queue->OpenCount += 1;
    SupPR_MutexUnlockFP(&queue->Mutex);
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT uint32_t SupPR_QueueWrite(SupPR_Queue *queue, const void *message) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %p)", static_cast<void *>(queue), message);
    if (!live(queue) || message == nullptr) INFTR_RETURN_RC(SUPPR_QUEUE_INVALID);
    SupPR_MutexLockFP(&queue->Mutex);
    void *taken = nullptr;
    const uint32_t rc = StoRE_QCGetCell(queue->Pool, nullptr, nullptr, &taken);
    if (rc != QMV_OK) {
        SupPR_MutexUnlockFP(&queue->Mutex);
        INFTR_RETURN_RC(rc);
    }
    SupPR_QueueCell *cell = static_cast<SupPR_QueueCell *>(taken);
    std::memcpy(SupPR_QueueMessage(cell), message, queue->MsgSize);
    linkTail(queue, cell);
    // Under the queue's mutex: a reader that has not yet queued its element will see Head before it waits.
    if (queue->Cond.Chain.First.get() != nullptr) SupPR_DoCondWakeup(&queue->Cond, 0, 0);
    SupPR_MutexUnlockFP(&queue->Mutex);
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT uint32_t SupPR_QueueRead(SupPR_Queue *queue, void *buffer) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %p)", static_cast<void *>(queue), buffer);
    if (!live(queue) || buffer == nullptr) INFTR_RETURN_RC(SUPPR_QUEUE_INVALID);
    SupPR_MutexLockFP(&queue->Mutex);
    const uint32_t rc = awaitMessage(queue);
    if (rc != QMV_OK) {
        SupPR_MutexUnlockFP(&queue->Mutex);
        INFTR_RETURN_RC(rc);
    }
    SupPR_QueueCell *cell = unlinkHead(queue);
    std::memcpy(buffer, SupPR_QueueMessage(cell), queue->MsgSize);
    // The give-back releases the cell's segment once all its cells are free (never the newest).
    StoRE_QCFreeCell(queue->Pool, nullptr, nullptr, cell);
    SupPR_MutexUnlockFP(&queue->Mutex);
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT uint32_t SupPR_QueueDestroy(SupPR_Queue *queue) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(queue));
    if (!live(queue)) INFTR_RETURN_RC(SUPPR_QUEUE_INVALID);
    SupPR_MutexLockFP(&queue->Mutex);
    queue->OpenCount -= 1;
    if (queue->OpenCount != 0) {
        SupPR_MutexUnlockFP(&queue->Mutex);
        INFTR_RETURN_RC(QMV_OK);
    }
    StoRE_QCTerm(queue->Pool, nullptr, nullptr, 1);
    queue->Pool = nullptr;
    SupPR_MutexUnlockFP(&queue->Mutex);
    SupPR_MutexTerminate(&queue->Mutex);
    SupPR_CondTerminate(&queue->Cond);
    std::memset(static_cast<void *>(queue), 0, sizeof *queue);
    INFTR_RETURN_RC(QMV_OK);
}
