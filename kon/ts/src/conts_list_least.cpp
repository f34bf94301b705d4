// The scheduler's task list for INQUIRE TASK and INQUIRE TASK LIST until the task-list operations are built:
// a snapshot of the queues under QueueMutex.
#include "kon/ts/src/conts_int.h"

#include "sto/re/store.h"
#include "sup/er/super.h"

#include <atomic>
#include <cstring>

using namespace conts;

namespace {

// Shared by all threads of the process: exchange lets just the first call give the not-built
// notice.
std::atomic<bool> saidList{false};

// The copies leave out the terminating zero, so the clearing must come first: it zeroes whatever
// they do not fill.
void fill(ConTS_TaskEntry &e, const WI *item) {
    std::memset(&e, 0, sizeof e);
    e.TaskNumber = item->TaskNumber;
    e.State = uint8_t(item->State);
    std::memcpy(e.TranId, item->TranId, 4);
    std::memcpy(e.UserId, item->UserId, 8);
    std::memcpy(e.TermId, item->DeviceId, 4);
    e.TaskClass = item->TaskClass;
}

// The leading 4 bytes hold Count, which the caller sets. A failure is not logged here, only
// returned as null.
ConTS_TaskList *allocateList(uint32_t entries) {
    void *block = nullptr;
    if (StoRE_RegionAllocate(4 + entries * sizeof(ConTS_TaskEntry), nullptr, KOVA_COMP_TS, &block) != 0)
        return nullptr;
    return static_cast<ConTS_TaskList *>(block);
}

} // namespace

// The caller owns the returned list. QueueMutex is locked and unlocked by plain calls, so every
// path must reach the unlock at the end.
KOVA_EXPORT int32_t ConTS_ListTasks(uint32_t TaskNumber, ConTS_TaskList **list) {
    if (!saidList.exchange(true)) KOVA_NOT_BUILT("ConTS_ListTasks");
    *list = nullptr;
    TSRCA *ts = section();
    SupPR_MutexLockFP(&ts->QueueMutex);
    int32_t rc = CONTS_RC_NONE;
    ConTS_Link *const heads[] = {&ts->WaitQ, &ts->RunQ};
    if (TaskNumber != 0) {
        for (ConTS_Link *head : heads)
            for (ConTS_Link *l = head->Next; rc == CONTS_RC_NONE && l != head; l = l->Next) {
                if (itemOf(l)->TaskNumber != TaskNumber) continue;
                ConTS_TaskList *one = allocateList(1);
                rc = one != nullptr ? CONTS_RC_OK : CONTS_RC_NO_STORAGE;
                if (one != nullptr) {
                    one->Count = 1;
                    fill(one->Entries[0], itemOf(l));
                    *list = one;
                }
            }
    } else if (ts->ItemCount != 0) {
        ConTS_TaskList *all = allocateList(ts->ItemCount);
        rc = all != nullptr ? CONTS_RC_OK : CONTS_RC_NO_STORAGE;
        uint32_t n = 0;
        for (ConTS_Link *head : heads)
            for (ConTS_Link *l = head->Next; all != nullptr && l != head; l = l->Next) {
                // The block has room for ItemCount entries, so a further linked item gives the
                // list up rather than overrun it. Setting all to null also stops the second
                // queue's walk and keeps the freed block from being returned.
                if (n == ts->ItemCount) {
                    StoRE_RegionDeallocate(all, 0);
                    all = nullptr;
                    rc = CONTS_RC_NO_STORAGE;
                    break;
                }
                fill(all->Entries[n++], itemOf(l));
            }
        if (all != nullptr) {
            // The entries filled may be fewer than ItemCount, since an item just handed to a
            // server is in neither queue.
            all->Count = n;
            *list = all;
        }
    }
    SupPR_MutexUnlockFP(&ts->QueueMutex);
    return rc;
}

// Accepts the null that an unsuccessful listing leaves behind.
KOVA_EXPORT void ConTS_FreeTaskList(ConTS_TaskList *list) {
    if (list != nullptr) StoRE_RegionDeallocate(list, 0);
}
