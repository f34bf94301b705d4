// Table records: got as a copy or locked for update, inserted, replaced with their alternate keys moved,
// locked, unlocked and deleted. A task that wants a record another holds queues an element on the record
// and sleeps on the element's own condition until the lock is handed to it, the record goes, or its time
// runs out; every second of the wait it gives back what processes that died still held.
#include "com/lu/src/comlu_tmn_int.h"
#include "inf/tr/inftr.h"

#include <chrono>
#include <cstring>

namespace {

enum : uint32_t { OP_GET = 1, OP_LOCK = 2, OP_DELETE = 3 };

bool ownedByCaller(const ComLU_RecordHeader *record, uint32_t taskId) {
    return record->OwnerPid == taskId && record->OwnerTid == ComLU_ThreadId();
}

// The seconds of a wait for timeOut ms: 0 without limit.
int32_t waitSeconds(int32_t timeOut) {
    if (timeOut < 0) return 0;
    return timeOut < 1000 ? 1 : timeOut / 1000;
}

uint32_t CopyRecord(void *buffer, uint32_t *length, ComLU_RecordHeader *record) {
    const uint32_t have = record->DataLen;
    const uint32_t n = have < *length ? have : *length;
    if (buffer != nullptr && n > 0) std::memcpy(buffer, ComLU_RecordData(record), n);
    const bool truncated = have > *length;
    *length = have;
    return truncated ? FAATMN_RECORD_TRUNCATED : FAATMN_OK;
}

// Queues an element for the caller on record (table lock held): null when none can be had.
ComLU_LockWait *queueWaiter(ComLU_Tmab *anchor, ComLU_RecordHeader *record, uint32_t taskId) {
    ComLU_LockHold hold(&anchor->Lock);
    auto *w = static_cast<ComLU_LockWait *>(ComLU_faatm_alloc_block(anchor, anchor->LockWaitChain));
    if (w == nullptr) return nullptr;
    std::memset(static_cast<void *>(w), 0, sizeof *w);
    SupPR_MutexInitOnce(&w->Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, ComLU_LockWait::MutexSignature);
    SupPR_CondInit(&w->Cond);
    w->TaskId = taskId;
    w->ThreadId = ComLU_ThreadId();
    RegionPtr<ComLU_LockWait> *link = &record->Waiters;
    while (*link)
        link = &link->get()->Next;
    w->BackLink = link;
    *link = w;
    return w;
}

// Sleeps until the element is posted or the time is up. Holds neither the table nor the anchor lock.
void sleepOn(ComLU_LockWait *w, int32_t seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    SupPR_MutexHold hold(&w->Mutex);
    while (w->Posted == 0) {
        if (seconds > 0 && std::chrono::steady_clock::now() >= until) return;
        const uint32_t rc = SupPR_CondWaitHeld(
            hold, [&](SupPR_Mutex *mutex) { return SupPR_CondTimedWait(&w->Cond, mutex, 1); });
        if (rc == SUPPR_COND_TIMEDOUT && w->Posted == 0) {
            // A holder that died hands nothing over: give back what it held, without the element's mutex.
            hold.unlock();
            ComLU_ReapDeadProcesses();
            hold.lock();
        } else if (rc != 0 && rc != SUPPR_COND_TIMEDOUT) {
            return;
        }
    }
}

} // namespace

// Takes element w off its list and gives it back (table lock held; a thread of w's process may no longer
// sleep on it).
void ComLU_FreeWaiter(ComLU_Tmab *anchor, ComLU_LockWait *w) {
    ComLU_LockHold hold(&anchor->Lock);
    *w->BackLink.get() = w->Next.get();
    if (w->Next) w->Next->BackLink = w->BackLink.get();
    if (w->Cond.Chain.First) SupPR_DoCondWakeup(&w->Cond, 1, 1); // a dead thread's wait
    SupPR_CondTerminate(&w->Cond);
    SupPR_MutexTerminate(&w->Mutex);
    ComLU_faatm_free_block(anchor, anchor->LockWaitChain, w);
}

// Tells waiter w the outcome (state) and wakes it when it sleeps.
void ComLU_PostWaiter(ComLU_LockWait *w, uint32_t state) {
    SupPR_MutexHold hold(&w->Mutex);
    w->State = state;
    w->Posted = 1;
    if (w->Cond.Chain.First) SupPR_DoCondWakeup(&w->Cond, 0, 1);
}

void ComLU_HandOver(ComLU_RecordHeader *record) {
    record->OwnerPid = 0;
    record->OwnerTid = 0;
    ComLU_LockWait *w = record->Waiters;
    if (w == nullptr) return;
    record->OwnerPid = w->TaskId;
    record->OwnerTid = w->ThreadId;
    ComLU_PostWaiter(w, COMLU_WAIT_GRANTED);
}

uint32_t DeleteRecord(ComLU_TableDesc *table, ComLU_RecordHeader *record) {
    ComLU_Tmab *anchor = ComLU_ProcessAnchor();
    if (ComLU_LockWait *first = record->Waiters) {
        // The waiters unlink themselves later: their first link is then the anchor's cell, not the record.
        first->BackLink = reinterpret_cast<RegionPtr<ComLU_LockWait> *>(&anchor->OrphanBackLink);
        for (ComLU_LockWait *w = first; w != nullptr; w = w->Next)
            ComLU_PostWaiter(w, COMLU_WAIT_DELETED);
    }
    ComLU_FreeTaskData(table, record, 0);
    for (uint32_t k = 0; k < table->KeyCount; ++k) {
        ComLU_IndexDesc *index = &table->Index[k];
        CreateSearchKey(index, index->Work[0], ComLU_RecordData(record));
        uint8_t *entry = nullptr;
        if (SearchIndex(table, k, index->Work[0], FAATMN_GT_EQUAL, &entry) == FAATMN_OK &&
            ComLU_EntryRecord(index, entry) == record)
            DeleteFromIndex(index, entry);
    }
    ComLU_faatm_free_block(anchor, table->Records, record);
    return FAATMN_OK;
}

namespace {

uint32_t GetCopy(ComLU_TableDesc *table, uint32_t keyNumber, uint8_t *key, uint32_t getType, void *buffer,
                 uint32_t *length) {
    ComLU_LockHold hold(&table->Lock);
    uint8_t *entry = nullptr;
    if (const uint32_t rc = SearchIndex(table, keyNumber, key, getType, &entry); rc != FAATMN_OK) return rc;
    const ComLU_IndexDesc *index = &table->Index[keyNumber];
    std::memmove(key, entry, index->KeyLen);
    return CopyRecord(buffer, length, ComLU_EntryRecord(index, entry));
}

// Waits for the lock of record (table lock held once, by hold): 0 with *record the caller's, else the code.
uint32_t waitForLock(ComLU_TableDesc *table, ComLU_LockHold &hold, ComLU_RecordHeader **record,
                     uint32_t keyNumber, const uint8_t *key, uint32_t getType, int32_t timeOut,
                     uint32_t taskId) {
    ComLU_Tmab *anchor = ComLU_ProcessAnchor();
    ComLU_LockWait *w = queueWaiter(anchor, *record, taskId);
    if (w == nullptr) return FAATMN_NO_WAIT_ELEMENT;
    hold.unlock();
    sleepOn(w, waitSeconds(timeOut));
    hold.lock();
    // Read under the table lock: a grant made after the wait gave up still counts.
    const uint32_t state = w->State;
    ComLU_FreeWaiter(anchor, w);
    if (state == COMLU_WAIT_DELETED) return FAATMN_NOT_FOUND;
    if (state != COMLU_WAIT_GRANTED) return FAATMN_RECORD_LOCKED;
    ComLU_RecordHeader *granted = *record;
    uint8_t *entry = nullptr;
    uint32_t rc = SearchIndex(table, keyNumber, key, getType, &entry);
    ComLU_RecordHeader *found =
        rc == FAATMN_OK ? ComLU_EntryRecord(&table->Index[keyNumber], entry) : nullptr;
    if (found != granted) {
        // The caller was told it failed: it must not keep a lock it does not know of.
        ComLU_HandOver(granted);
        if (rc == FAATMN_OK && !ownedByCaller(found, taskId)) rc = FAATMN_LOCK_LOST;
    }
    *record = found;
    return rc;
}

uint32_t GetForUpdate(ComLU_TableDesc *table, uint32_t keyNumber, uint8_t *key, uint32_t getType,
                      void *buffer, uint32_t *length, int32_t timeOut, uint32_t taskId, uint32_t op,
                      uint32_t tableId) {
    ComLU_LockHold hold(&table->Lock);
    uint8_t *entry = nullptr;
    if (const uint32_t rc = SearchIndex(table, keyNumber, key, getType, &entry); rc != FAATMN_OK) return rc;
    ComLU_RecordHeader *record = ComLU_EntryRecord(&table->Index[keyNumber], entry);
    bool already = false;
    if (record->OwnerPid == 0) {
        record->OwnerPid = taskId;
        record->OwnerTid = ComLU_ThreadId();
    } else if (ownedByCaller(record, taskId)) {
        already = true;
    } else {
        // A thread that holds the table itself would keep the releaser out while it sleeps.
        if (timeOut == 0 || ComLU_RecursiveLockDepth(&table->Lock) > 1) return FAATMN_RECORD_LOCKED;
        if (const uint32_t rc = waitForLock(table, hold, &record, keyNumber, key, getType, timeOut, taskId);
            rc != FAATMN_OK)
            return rc;
    }
    if (op == OP_DELETE) {
        ComLU_CallExit33('D', tableId, ComLU_RecordData(record));
        return DeleteRecord(table, record);
    }
    if (already) return FAATMN_ALREADY_LOCKED;
    if (op == OP_LOCK) return FAATMN_OK;
    CreateSearchKey(&table->Index[keyNumber], key, ComLU_RecordData(record));
    return CopyRecord(buffer, length, record);
}

// Moves the entries of the alternate keys that change from record's data to data (table lock held).
uint32_t ReIndexRecord(ComLU_TableDesc *table, ComLU_RecordHeader *record, const uint8_t *data) {
    bool changed[FAATMN_MAX_KEYS] = {};
    for (uint32_t k = 1; k < table->KeyCount; ++k) {
        ComLU_IndexDesc *index = &table->Index[k];
        CreateSearchKey(index, index->Work[0], ComLU_RecordData(record));
        CreateSearchKey(index, index->Work[1], data);
        changed[k] = std::memcmp(index->Work[0].get(), index->Work[1].get(), index->KeyLen) != 0;
        uint8_t *entry = nullptr;
        if (changed[k] && SearchIndex(table, k, index->Work[1], FAATMN_GT_EQUAL, &entry) == FAATMN_OK)
            return FAATMN_DUPLICATE_KEY;
    }
    for (uint32_t k = 1; k < table->KeyCount; ++k) {
        if (!changed[k]) continue;
        ComLU_IndexDesc *index = &table->Index[k];
        uint8_t *entry = nullptr;
        if (SearchIndex(table, k, index->Work[0], FAATMN_GT_EQUAL, &entry) == FAATMN_OK)
            DeleteFromIndex(index, entry);
        SearchIndex(table, k, index->Work[1], FAATMN_GT_EQUAL, &entry);
        if (const uint32_t rc = AddToIndex(table->Id, index, entry, index->Work[1], record); rc != FAATMN_OK)
            return rc; // cannot happen: the removal made room
    }
    return FAATMN_OK;
}

} // namespace

KOVA_EXPORT uint32_t ComLU_FaaTmnGetRecord(uint32_t tableId, uint32_t keyNumber, void *key, void *record,
                                           uint32_t *recordLen, uint32_t mode, uint32_t getType,
                                           int32_t timeOut) {
    INFTR_ENTRY(COMLU_COMPONENT, "(%d,%d,%d,%d,%d,%d)", int(tableId), int(keyNumber),
                int(recordLen != nullptr ? *recordLen : 0), int(mode), int(getType), int(timeOut));
    uint32_t rc = ComLU_CheckTableId(tableId);
    ComLU_TableDesc *table = nullptr;
    if (rc == FAATMN_OK && keyNumber >= FAATMN_MAX_KEYS) rc = FAATMN_BAD_KEY_NUMBER;
    if (rc == FAATMN_OK && mode != FAATMN_MODE_COPY && mode != FAATMN_MODE_UPDATE) rc = FAATMN_BAD_MODE;
    if (rc == FAATMN_OK && getType != FAATMN_GT_EQUAL && getType != FAATMN_GT_GREATER_EQUAL &&
        getType != FAATMN_GT_GREATER && getType != FAATMN_GT_GENERIC)
        rc = FAATMN_BAD_GET_TYPE;
    if (rc == FAATMN_OK) rc = ComLU_OpenTable(tableId, &table);
    if (rc == FAATMN_OK && keyNumber >= table->KeyCount) rc = FAATMN_BAD_KEY_NUMBER;
    if (rc == FAATMN_OK) {
        auto *k = static_cast<uint8_t *>(key);
        rc = mode == FAATMN_MODE_COPY ? GetCopy(table, keyNumber, k, getType, record, recordLen)
                                      : GetForUpdate(table, keyNumber, k, getType, record, recordLen, timeOut,
                                                     ComLU_ProcessTaskId(), OP_GET, tableId);
    }
    INFTR_RETURN_RC(rc);
}

KOVA_EXPORT uint32_t ComLU_FaaTmnLockRecord(uint32_t tableId, uint32_t keyNumber, const void *key,
                                            int32_t timeOut) {
    ComLU_TableDesc *table = nullptr;
    if (const uint32_t rc = ComLU_KeyedTable(tableId, keyNumber, &table); rc != FAATMN_OK) return rc;
    // Equal searches leave the search key as it was.
    return GetForUpdate(table, keyNumber, static_cast<uint8_t *>(const_cast<void *>(key)), FAATMN_GT_EQUAL,
                        nullptr, nullptr, timeOut, ComLU_ProcessTaskId(), OP_LOCK, tableId);
}

KOVA_EXPORT uint32_t ComLU_FaaTmnDeleteRecord(uint32_t tableId, uint32_t keyNumber, const void *key,
                                              int32_t timeOut) {
    ComLU_TableDesc *table = nullptr;
    if (const uint32_t rc = ComLU_KeyedTable(tableId, keyNumber, &table); rc != FAATMN_OK) return rc;
    return GetForUpdate(table, keyNumber, static_cast<uint8_t *>(const_cast<void *>(key)), FAATMN_GT_EQUAL,
                        nullptr, nullptr, timeOut, ComLU_ProcessTaskId(), OP_DELETE, tableId);
}

KOVA_EXPORT uint32_t ComLU_FaaTmnUnlockRecord(uint32_t tableId, uint32_t keyNumber, const void *key) {
    ComLU_TableDesc *table = nullptr;
    if (const uint32_t rc = ComLU_KeyedTable(tableId, keyNumber, &table); rc != FAATMN_OK) return rc;
    ComLU_LockHold hold(&table->Lock);
    uint8_t *entry = nullptr;
    if (const uint32_t rc =
            SearchIndex(table, keyNumber, static_cast<const uint8_t *>(key), FAATMN_GT_EQUAL, &entry);
        rc != FAATMN_OK)
        return rc;
    ComLU_RecordHeader *record = ComLU_EntryRecord(&table->Index[keyNumber], entry);
    if (!ownedByCaller(record, ComLU_ProcessTaskId())) return FAATMN_NOT_LOCKED;
    ComLU_HandOver(record);
    return FAATMN_OK;
}

KOVA_EXPORT uint32_t ComLU_FaaTmnPutRecord(uint32_t tableId, const void *recordData, uint32_t recordLen) {
    ComLU_TableDesc *table = nullptr;
    if (const uint32_t rc = ComLU_FindTable(tableId, &table); rc != FAATMN_OK) return rc;
    const auto *data = static_cast<const uint8_t *>(recordData);
    ComLU_LockHold hold(&table->Lock);
    if (data == nullptr || recordLen < table->MinRecordLen || recordLen > table->RecordLen)
        return FAATMN_RECORD_LEN_RANGE;
    // Room first: an insertion that fails half way would leave a record in some indexes only.
    if (const uint32_t rc = ComLU_GrowFullIndexes(table); rc != FAATMN_OK) return rc;
    const uint32_t taskId = ComLU_ProcessTaskId();
    uint8_t *at[FAATMN_MAX_KEYS] = {};
    ComLU_IndexDesc *primary = &table->Index[0];
    CreateSearchKey(primary, primary->Work[0], data);
    if (SearchIndex(table, 0, primary->Work[0], FAATMN_GT_EQUAL, &at[0]) == FAATMN_OK) {
        ComLU_RecordHeader *record = ComLU_EntryRecord(primary, at[0]);
        if (!ownedByCaller(record, taskId)) return FAATMN_NOT_LOCKED;
        if (const uint32_t rc = ReIndexRecord(table, record, data); rc != FAATMN_OK) return rc;
        record->DataLen = recordLen;
        std::memcpy(ComLU_RecordData(record), data, recordLen);
        ComLU_CallExit33('M', tableId, ComLU_RecordData(record));
        ComLU_HandOver(record);
        return FAATMN_OK;
    }
    for (uint32_t k = 1; k < table->KeyCount; ++k) {
        ComLU_IndexDesc *index = &table->Index[k];
        CreateSearchKey(index, index->Work[0], data);
        if (SearchIndex(table, k, index->Work[0], FAATMN_GT_EQUAL, &at[k]) == FAATMN_OK)
            return FAATMN_DUPLICATE_KEY;
    }
    auto *record =
        static_cast<ComLU_RecordHeader *>(ComLU_faatm_alloc_block(ComLU_ProcessAnchor(), table->Records));
    if (record == nullptr) return FAATMN_NO_RECORD_BLOCK;
    std::memset(static_cast<void *>(record), 0, sizeof *record);
    record->DataLen = recordLen;
    std::memcpy(ComLU_RecordData(record), data, recordLen);
    for (uint32_t k = 0; k < table->KeyCount; ++k)
        AddToIndex(tableId, &table->Index[k], at[k], table->Index[k].Work[0], record); // room was made
    ComLU_CallExit33('I', tableId, ComLU_RecordData(record));
    return FAATMN_OK;
}
