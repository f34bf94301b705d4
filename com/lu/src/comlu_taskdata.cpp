// Per-task data on records: each task keeps at most one element with a flag on a record, in a chain sorted
// by task id; any task reads and counts them, a task stores and removes only its own.
#include "com/lu/src/comlu_tmn_int.h"
#include "inf/tr/inftr.h"

#include <cstring>

namespace {

// The data starts directly behind the element's 16-byte header.
uint8_t *taskDataBytes(ComLU_TaskData *element) {
    return reinterpret_cast<uint8_t *>(element + 1);
}

// The element of chain found by a task-id search (FAATMN_GT_EQUAL, _GREATER_EQUAL or _GREATER) for taskId,
// with flag filtering when flag is not 0; null when none.
ComLU_TaskData *FindTaskData(uint32_t taskId, ComLU_TaskData *chain, uint32_t search, uint32_t flag) {
    ComLU_TaskData *e = chain;
    // Ascending order lets the search stop at the first id not below taskId. In a chain 10, 20,
    // 30, a search for 20 finds 20, 20 or 30 for equal, greater-or-equal and greater; a search for
    // 15 finds none, 20 and 20.
    while (e != nullptr && e->TaskId < taskId)
        e = e->Next;
    if (e == nullptr) return nullptr;
    if (search == FAATMN_GT_EQUAL) {
        if (e->TaskId != taskId) return nullptr;
        // A task has at most one element here, so a different flag ends an exact search.
        return flag == 0 || e->Flag == flag ? e : nullptr;
    }
    // One step is enough, as no id occurs twice.
    if (search == FAATMN_GT_GREATER && e->TaskId == taskId) e = e->Next;
    // The other searches move on to later tasks until the flag fits.
    while (e != nullptr && flag != 0 && e->Flag != flag)
        e = e->Next;
    return e;
}

// *length is the buffer's size on entry and the element's full length on return. 100 bytes into a
// buffer of 40 copies 40, sets *length to 100 and returns FAATMN_TASKDATA_TRUNCATED. A null buffer
// with length 0 just asks for the length.
uint32_t CopyTaskData(void *buffer, uint32_t *length, ComLU_TaskData *element) {
    const uint32_t have = element->DataLen;
    const uint32_t n = have < *length ? have : *length;
    if (buffer != nullptr && n > 0) std::memcpy(buffer, taskDataBytes(element), n);
    // Worked out before *length is overwritten.
    const bool truncated = have > *length;
    *length = have;
    return truncated ? FAATMN_TASKDATA_TRUNCATED : FAATMN_OK;
}

// The record whose key equals key, or null (table lock held).
ComLU_RecordHeader *recordByKey(ComLU_TableDesc *table, uint32_t keyNumber, const void *key) {
    uint8_t *entry = nullptr;
    // Every failure of the search becomes null, which the callers report as FAATMN_NOT_FOUND.
    if (SearchIndex(table, keyNumber, static_cast<const uint8_t *>(key), FAATMN_GT_EQUAL, &entry) !=
        FAATMN_OK)
        return nullptr;
    return ComLU_EntryRecord(&table->Index[keyNumber], entry);
}

// Combines a search for the record with a search for a task's element on it; getType selects both.
// The key number is checked against the maximum before the table is looked up and against its
// KeyCount after.
uint32_t getTaskData(uint32_t tableId, uint32_t keyNumber, void *key, uint32_t *taskId, void *data,
                     uint32_t *dataLen, uint32_t getType, uint32_t flag) {
    if (const uint32_t rc = ComLU_CheckTableId(tableId); rc != FAATMN_OK) return rc;
    if (keyNumber >= FAATMN_MAX_KEYS) return FAATMN_BAD_KEY_NUMBER;
    // Also keeps getType inside the two arrays below, whose entry 0 is a filler.
    if (getType < 1 || getType > 10) return FAATMN_BAD_GET_TYPE;
    ComLU_TableDesc *table = nullptr;
    if (const uint32_t rc = ComLU_OpenTable(tableId, &table); rc != FAATMN_OK) return rc;
    if (keyNumber >= table->KeyCount) return FAATMN_BAD_KEY_NUMBER;
    static constexpr uint32_t RECORD_SEARCH[11] = {0, 1, 1, 1, 1, 1, 1, 2, 3, 2, 3};
    static constexpr uint32_t TASK_SEARCH[11] = {0, 1, 2, 3, 1, 2, 3, 1, 1, 1, 1};
    // These types search with the process's own task id and ignore the incoming *taskId, which is
    // still overwritten on success. getType 10, for example, pairs record search 3 and task search
    // 1 with the own id.
    const bool own = (getType >= 4 && getType <= 6) || getType >= 9;
    const uint32_t searched = own ? ComLU_ProcessTaskId() : *taskId;
    ComLU_LockHold hold(&table->Lock);
    ComLU_IndexDesc *index = &table->Index[keyNumber];
    uint8_t *entry = nullptr;
    if (const uint32_t rc =
            SearchIndex(table, keyNumber, static_cast<uint8_t *>(key), RECORD_SEARCH[getType], &entry);
        rc != FAATMN_OK)
        return rc;
    // One past the last entry in use, not the end of the index's capacity.
    uint8_t *const end = index->Array.get() + size_t(index->Count) * index->EntrySize;
    ComLU_TaskData *found = nullptr;
    // An exact record search looks at one record only; the others walk on in key order until a
    // record has a fitting element.
    for (; entry < end; entry += index->EntrySize) {
        found = FindTaskData(searched, ComLU_EntryRecord(index, entry)->TaskData, TASK_SEARCH[getType], flag);
        if (found != nullptr || RECORD_SEARCH[getType] == FAATMN_GT_EQUAL) break;
    }
    // key, *taskId and *dataLen are still unchanged here.
    if (found == nullptr) return FAATMN_NOT_FOUND;
    // The record found may lie beyond the one asked for, so its key is handed back; the caller's
    // buffer must be writable and hold KeyLen bytes.
    std::memmove(key, entry, index->KeyLen);
    *taskId = found->TaskId;
    return CopyTaskData(data, dataLen, found);
}

} // namespace

void ComLU_FreeTaskData(ComLU_TableDesc *table, ComLU_RecordHeader *record, uint32_t taskId) {
    // Works on the address of the link, so the first element is removed like any other. After a
    // removal the same link already leads to the successor and must not be advanced.
    for (RegionPtr<ComLU_TaskData> *at = &record->TaskData; *at;) {
        ComLU_TaskData *e = *at;
        if (taskId != 0 && e->TaskId != taskId) {
            at = &e->Next;
            continue;
        }
        *at = e->Next.get();
        ComLU_faatm_free_block(ComLU_ProcessAnchor(), table->TaskData, e);
    }
}

KOVA_EXPORT uint32_t ComLU_FaaTmnGetRecordTaskData(uint32_t tableId, uint32_t keyNumber, void *key,
                                                   uint32_t *taskId, void *data, uint32_t *dataLen,
                                                   uint32_t getType, uint32_t flag) {
    INFTR_ENTRY(COMLU_COMPONENT, "(%d,%d,%d,%d,%d,%d)", int(tableId), int(keyNumber),
                int(taskId != nullptr ? *taskId : 0), int(dataLen != nullptr ? *dataLen : 0), int(getType),
                int(flag));
    INFTR_RETURN_RC(getTaskData(tableId, keyNumber, key, taskId, data, dataLen, getType, flag));
}

// Stores the calling task's data on the record, replacing what it had there. The length must be
// from 1 to the table's TaskDataLen, which leaves no valid length for a table without task data.
KOVA_EXPORT uint32_t ComLU_FaaTmnPutRecordTaskData(uint32_t tableId, uint32_t keyNumber, const void *key,
                                                   const void *data, uint32_t dataLen, uint32_t flag) {
    INFTR_ENTRY(COMLU_COMPONENT, "(%d,%d,%p,%p,%d,%d)", int(tableId), int(keyNumber), key, data, int(dataLen),
                int(flag));
    uint32_t rc = ComLU_CheckTableId(tableId);
    ComLU_TableDesc *table = nullptr;
    if (rc == FAATMN_OK) rc = ComLU_OpenTable(tableId, &table);
    if (rc == FAATMN_OK && (dataLen == 0 || dataLen > table->TaskDataLen || data == nullptr))
        rc = FAATMN_BAD_TASKDATA_LEN;
    if (rc == FAATMN_OK && keyNumber >= table->KeyCount) rc = FAATMN_BAD_KEY_NUMBER;
    if (rc != FAATMN_OK) INFTR_RETURN_RC(rc);
    const uint32_t me = ComLU_ProcessTaskId();
    ComLU_LockHold hold(&table->Lock);
    ComLU_RecordHeader *record = recordByKey(table, keyNumber, key);
    if (record == nullptr) INFTR_RETURN_RC(FAATMN_NOT_FOUND);
    // Flag 0 finds the task's element whatever its flag; filtering here would let a task get a
    // second element.
    ComLU_TaskData *e = FindTaskData(me, record->TaskData, FAATMN_GT_EQUAL, 0);
    if (e == nullptr) {
        e = static_cast<ComLU_TaskData *>(ComLU_faatm_alloc_block(ComLU_ProcessAnchor(), table->TaskData));
        if (e == nullptr) INFTR_RETURN_RC(FAATMN_NO_TASKDATA_BLOCK);
        e->TaskId = me;
        RegionPtr<ComLU_TaskData> *at = &record->TaskData;
        // Finds the link that keeps the ids ascending, as FindTaskData requires: for 20 in a chain
        // 10, 30 it stops at the link to 30.
        while (*at && at->get()->TaskId <= me)
            at = &at->get()->Next;
        // The new element takes over the rest of the chain before the link is turned to it; the
        // other order would lose the successors.
        e->Next = at->get();
        *at = e;
    }
    // An existing element is overwritten in place, even by longer data, since the blocks were
    // sized for TaskDataLen bytes.
    e->DataLen = dataLen;
    e->Flag = flag;
    std::memcpy(taskDataBytes(e), data, dataLen);
    INFTR_RETURN_RC(FAATMN_OK);
}

KOVA_EXPORT uint32_t ComLU_FaaTmnDeleteRecordTaskData(uint32_t tableId, uint32_t keyNumber, const void *key) {
    ComLU_TableDesc *table = nullptr;
    if (const uint32_t rc = ComLU_KeyedTable(tableId, keyNumber, &table); rc != FAATMN_OK) return rc;
    const uint32_t me = ComLU_ProcessTaskId();
    ComLU_LockHold hold(&table->Lock);
    ComLU_RecordHeader *record = recordByKey(table, keyNumber, key);
    if (record == nullptr) return FAATMN_NOT_FOUND;
    RegionPtr<ComLU_TaskData> *at = &record->TaskData;
    // Stops at the first id not below the caller's; if that is another task's id or the end of the
    // chain, the caller has nothing stored here.
    while (*at && at->get()->TaskId < me)
        at = &at->get()->Next;
    if (!*at || at->get()->TaskId != me) return FAATMN_NOT_FOUND;
    ComLU_TaskData *e = *at;
    *at = e->Next.get();
    // Freed only after the link was moved past it, so the chain never leads to a block given back.
    ComLU_faatm_free_block(ComLU_ProcessAnchor(), table->TaskData, e);
    return FAATMN_OK;
}

// Counts the elements of all tasks, whatever their flags. A record without task data gives 0 with
// FAATMN_OK; on an error *count is not written.
KOVA_EXPORT uint32_t ComLU_FaaTmnQueryRecordTaskDataNum(uint32_t tableId, uint32_t keyNumber, const void *key,
                                                        uint32_t *count) {
    ComLU_TableDesc *table = nullptr;
    if (const uint32_t rc = ComLU_KeyedTable(tableId, keyNumber, &table); rc != FAATMN_OK) return rc;
    ComLU_LockHold hold(&table->Lock);
    ComLU_RecordHeader *record = recordByKey(table, keyNumber, key);
    if (record == nullptr) return FAATMN_NOT_FOUND;
    uint32_t n = 0;
    for (ComLU_TaskData *e = record->TaskData; e != nullptr; e = e->Next)
        ++n;
    *count = n;
    return FAATMN_OK;
}
