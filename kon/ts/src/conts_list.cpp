// The scheduler's queues seen and changed from outside the normal flow: purges of waiting and running
// work, the look-up of a waiting attach by its session key, the list of work items for INQUIRE TASK (LIST),
// and the move of a running item to another transaction and class. Everything runs under QueueMutex; the
// purge of a running task only posts a request to its server.
#include "kon/ts/src/conts_int.h"

#include "kon/ts/conts_input.h"

#include "com/su/comsu.h"
#include "inf/tr/inftr.h"
#include "reg/tr/regtr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cinttypes>
#include <cstring>
#include <initializer_list>

using namespace conts;

namespace {

// A taskNo of 0 takes every task and a groupId of 2 takes either system group. Any other groupId
// must equal SystemGroup, which scheduling sets to 1 for startup and shutdown-end transactions and
// to 0 for the rest.
bool selected(const WI *item, uint32_t groupId, uint32_t taskNo) {
    return (taskNo == 0 || item->TaskNumber == taskNo) && (groupId == 2 || item->SystemGroup == groupId);
}

// The copied lengths include the terminating zero that copyId at scheduling and
// ConTS_ChangeTransaction leave behind the ids.
void fill(ConTS_TaskListEntry &e, const WI *item) {
    e.TaskNumber = item->TaskNumber;
    e.State = uint8_t(item->State);
    std::memcpy(e.TranId, item->TranId, 5);
    std::memcpy(e.UserId, item->UserId, 9);
    std::memcpy(e.DeviceId, item->DeviceId, 5);
    e.TaskClass = item->TaskClass;
}

// The msn in the storage warning tells the callers apart: 4 for a single entry, 5 for the whole
// list. Count is left for the caller to set.
ConTS_TaskList *allocateList(uint32_t n, uint32_t msn) {
    void *block = nullptr;
    const uint32_t size = uint32_t(sizeof(uint32_t) + n * sizeof(ConTS_TaskListEntry));
    if (StoRE_RegionAllocate(size, nullptr, KOVA_COMP_TS, &block) != QMV_OK || block == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV039007W, msn);
        return nullptr;
    }
    return static_cast<ConTS_TaskList *>(block);
}

} // namespace

// Option 1 purges waiting items alone, option 2 running ones as well; any other value touches
// nothing and gives CONTS_RC_NONE. CONTS_RC_OK does not mean that a running task has already
// ended.
KOVA_EXPORT uint32_t ConTS_KillTasks(uint32_t killOptions, uint32_t groupId, uint32_t taskNo) {
    INFTR_ENTRY(KOVA_COMP_TS, "(%" PRIu32 ", %" PRIu32 ", %" PRIu32 ")", killOptions, groupId, taskNo);
    TSRCA *ts = section();
    uint32_t count = 0, purgedWaiting = 0;
    bool found = false;
    SupPR_MutexHold queue(&ts->QueueMutex);
    if (killOptions == 1 || killOptions == 2) {
        for (ConTS_Link *l = ts->WaitQ.Next.get(), *next = nullptr; l != &ts->WaitQ && !found; l = next) {
            next = l->Next.get(); // noted before the item may leave the queue
            WI *item = itemOf(l);
            if (taskNo != 0 && item->TaskNumber != taskNo) continue;
            found = taskNo != 0; // the asked task ends the walk, purged or not
            if (!selected(item, groupId, taskNo)) continue;
            INFTR_EVENT(KOVA_COMP_TS, 14, sizeof item->TaskNumber, &item->TaskNumber);
            // The class is read from the item, so this count goes down before the item is given
            // back below.
            --ts->ClassCount[item->TaskClass].Queued;
            // A synchronous requester waits on while the state is NEW or RUNNING, so PURGED must
            // be set before its wake-up.
            item->State = CONTS_WI_PURGED;
            ConTS_ListUnlink(&item->Link);
            if (item->InData) ComSU_XPRlsBuf(item->InData.get());
            if (item->Sync) {
                INFTR_EVENT(KOVA_COMP_TS, 15, sizeof item->TaskNumber, &item->TaskNumber);
                SupPR_DoCondWakeup(&item->DoneCond, 1, 1); // the requester gives the item back
            } else {
                ConTS_GiveWI(item);
            }
            ++count;
            ++purgedWaiting;
        }
        if (ts->DrainWaiting == 1 && purgedWaiting > 0 && queuesEmpty()) {
            INFTR_EVENT(KOVA_COMP_TS, 16, 0, nullptr);
            wakeIfWaiting(&ts->DrainCond);
        }
        // Synchronous items are included: their requester lowers ItemCount itself only when it
        // times out and unlinks the item.
        ts->ItemCount -= purgedWaiting;
    }
    // A task met in WaitQ is not sought in RunQ, even if its group did not fit. With taskNo 0
    // found stays false, so option 2 walks both queues.
    if (!found && killOptions == 2) {
        for (ConTS_Link *l = ts->RunQ.Next.get(); l != &ts->RunQ; l = l->Next.get()) {
            WI *item = itemOf(l);
            if (!selected(item, groupId, taskNo)) continue;
            // A selected item in another state gets no request but still counts towards the
            // result.
            if (item->State == CONTS_WI_RUNNING) {
                const uint32_t words[2] = {item->TaskNumber, item->ServerId};
                INFTR_EVENT(KOVA_COMP_TS, 17, sizeof words, words);
                void *block = nullptr;
                // If storage runs out the purge is still posted, with a null block.
                if (StoRE_RegionAllocate(sizeof(TasTA_PurgeRequest), nullptr, KOVA_COMP_TS, &block) != QMV_OK)
                    block = nullptr;
                // The task number lets the server tell this task from the next one it may have begun.
                if (auto *r = static_cast<TasTA_PurgeRequest *>(block))
                    *r = {0, TASTA_PURGE_KILLTASKS, item->TaskNumber};
                TasTA_PurgeASTask(int32_t(item->ServerId), 1, block);
            }
            ++count;
            if (taskNo != 0) break;
        }
    }
    queue.unlock();
    INFTR_RETURN_RC(count > 0 ? CONTS_RC_OK : CONTS_RC_NONE);
}

// Only waiting attaches are searched, and the first match from the head wins. When none matches,
// taskNo is left unset.
KOVA_EXPORT uint32_t ConTS_FindTaskNum(const uint8_t *key, uint32_t *taskNo) {
    INFTR_ENTRY(KOVA_COMP_TS, "()");
    constexpr uint32_t KEY_AT = 2, KEY_LENGTH = 16; // after the attach's two leading bytes
    TSRCA *ts = section();
    uint32_t rc = CONTS_RC_NONE;
    SupPR_MutexHold queue(&ts->QueueMutex);
    for (ConTS_Link *l = ts->WaitQ.Next.get(); l != &ts->WaitQ && rc != CONTS_RC_OK; l = l->Next.get()) {
        const WI *item = itemOf(l);
        const auto *in = static_cast<const ConTS_InputBlock_t *>(item->InData.get());
        // The length test comes before the compare: at least 2 + 16 = 18 bytes must be there, or
        // the key would be read past the data.
        if (in == nullptr || in->RequestType != CONTS_INPUT_ATTACH || in->DataLength < KEY_AT + KEY_LENGTH ||
            std::memcmp(in->Data + KEY_AT, key, KEY_LENGTH) != 0)
            continue;
        *taskNo = item->TaskNumber;
        rc = CONTS_RC_OK;
    }
    queue.unlock();
    INFTR_RETURN_RC(rc);
}

// The list belongs to the caller, who returns it through ConTS_FreeTaskList; it stays null on
// every result but CONTS_RC_OK.
KOVA_EXPORT int32_t ConTS_ListTasks(uint32_t taskNumber, ConTS_TaskList **list) {
    INFTR_ENTRY(KOVA_COMP_TS, "(%" PRIu32 ")", taskNumber);
    TSRCA *ts = section();
    *list = nullptr;
    SupPR_MutexHold queue(&ts->QueueMutex);
    int32_t rc = CONTS_RC_OK;
    if (taskNumber != 0) {
        const WI *hit = nullptr;
        // A hit ends both walks. It stays valid through the fill because QueueMutex is held until
        // the entry is copied.
        for (ConTS_Link *head : {&ts->WaitQ, &ts->RunQ})
            for (ConTS_Link *l = head->Next.get(); l != head && hit == nullptr; l = l->Next.get())
                if (itemOf(l)->TaskNumber == taskNumber) hit = itemOf(l);
        if (hit == nullptr) {
            rc = CONTS_RC_NONE;
        } else if (ConTS_TaskList *l = allocateList(1, 4)) {
            l->Count = 1;
            fill(l->Entries[0], hit);
            *list = l;
        } else {
            rc = CONTS_RC_NO_STORAGE;
        }
    } else if (ts->ItemCount == 0) {
        rc = CONTS_RC_NONE;
    } else if (ConTS_TaskList *l = allocateList(ts->ItemCount, 5)) {
        uint32_t n = 0;
        bool more = false;
        for (ConTS_Link *head : {&ts->WaitQ, &ts->RunQ})
            for (ConTS_Link *i = head->Next.get(); i != head; i = i->Next.get()) {
                // ItemCount sized the block, so one more entry would be written past its end. The
                // break leaves only this queue's walk, but n stays at the bound and the next queue
                // stops at its first item.
                if (n == ts->ItemCount) {
                    more = true;
                    break;
                }
                fill(l->Entries[n++], itemOf(i));
            }
        if (more) {
            StoRE_RegionDeallocate(l, 0);
            rc = CONTS_RC_NO_STORAGE;
        } else {
            // Count is what was found, not ItemCount: an item handed to a server is counted there
            // before it is in either queue. With ItemCount 5 and one such item, Count is 4.
            l->Count = n;
            *list = l;
        }
    } else {
        rc = CONTS_RC_NO_STORAGE;
    }
    queue.unlock();
    INFTR_RETURN_RC(rc);
}

KOVA_EXPORT void ConTS_FreeTaskList(ConTS_TaskList *list) {
    if (list != nullptr) StoRE_RegionDeallocate(list, 0);
}

// Acts on the calling task's own item. A task without one gets CONTS_RC_OK and nothing changes.
KOVA_EXPORT uint32_t ConTS_ChangeTransaction(const RegTR_IEntry *definition) {
    INFTR_ENTRY(KOVA_COMP_TS, "(%s)", definition->Key);
    if (definition->EnableStatus == 24) INFTR_RETURN_RC(CONTS_RC_DISABLED);
    const uint32_t tclass = ConTS_GetTaskClass(definition->TClass);
    TSRCA *ts = section();
    SupPR_MutexHold queue(&ts->QueueMutex);
    WI *item = static_cast<WI *>(TasTA_MyTCA()->Perm.Control.WorkItem.get());
    if (item == nullptr) INFTR_RETURN_RC(CONTS_RC_OK);
    // A task staying in its class skips the limit test, so a full class cannot refuse a member it
    // already counts.
    if (item->TaskClass != tclass) {
        // Refused before anything is changed, so the item keeps its old class and transaction.
        // With a maximum of 5 and a limit of 3, the refusal starts at 5 + 3 - 1 = 7 running and
        // queued.
        if (isClassAtLim(tclass)) INFTR_RETURN_RC(CONTS_RC_DISABLED);
        ConTS_UpdateClassPeakTasks(tclass);
        // The old class is known only from the item, so its count goes down before TaskClass is
        // overwritten.
        --ts->ClassCount[item->TaskClass].Running;
        item->TaskClass = tclass;
        ++ts->ClassCount[tclass].Running;
        ConTS_UpdateClassMaxTimesHit(tclass);
    }
    // Clearing first keeps a shorter id from ending in the old one's tail; copying at most 4
    // characters leaves the terminating zero.
    std::memset(item->TranId, 0, sizeof item->TranId);
    std::memcpy(item->TranId, definition->Key, strnlen(definition->Key, 4));
    queue.unlock();
    INFTR_RETURN_RC(CONTS_RC_OK);
}
