// Batches and the update by key. Every batched operation runs at once as its own statement in the task's
// unit of work: nothing is collected, so a batch has no state and its end has nothing to send. An update by
// key rewrites only a record its own read for update holds.
#include "damdb_proc.h"

#include "inf/tr/inftr.h"
#include "tas/ta/tasta_tca.h"

namespace {

uint32_t updateByKey(DamFS_Handle *h, const void *key, uint32_t keyLen, const void *record, uint32_t length) {
    uint8_t scratch[20];
    uint32_t readLength = 0;
    const uint32_t rc =
        DamDB_ReadByKey(h, uint16_t(keyLen), key, 0, DAMFS_WRITELOCK, sizeof scratch, scratch, &readLength);
    // Only a read that holds the record leads to the rewrite: no row, a refused key or a record held before
    // by this handle are answered as the read answered them.
    if (rc == DAMFS_WENDFILE) return DAMFS_ENOTFND;
    if (rc != 0 && rc != DAMFS_ELENGERR && rc != DAMFS_WDUPKEY) return rc;
    return DamDB_Rewrite(h, record, length);
}

} // namespace

uint32_t DamDB_StartBatch(void) {
    INFTR_ENTRY(DAMDB_COMPONENT, "()");
    INFTR_RETURN_RC(0);
}

uint32_t DamDB_EndBatch(uint32_t *position) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%u)", position != nullptr ? *position : 0u);
    INFTR_RETURN_RC(0);
}

uint32_t DamDB_BatchWriteByKey(DamFS_Handle *h, uint32_t length, const void *record) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %d, RecordLen %d, RecordBuffer %p)", int32_t(RegionWord(h)),
                int32_t(length), record);
    INFTR_RETURN_RC(DamDB_WriteByKey(h, length, record, 0, 0));
}

uint32_t DamDB_BatchUpdateByKey(DamFS_Handle *h, const void *key, uint32_t keyLen, const void *record,
                                uint32_t length) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %p, RecordLen %d, KeyValue %p, KeyLen %d, Buffer %p)",
                static_cast<void *>(h), int32_t(length), key, int32_t(keyLen), record);
    INFTR_RETURN_RC(updateByKey(h, key, keyLen, record, length));
}

uint32_t DamDB_UpdateByKey(DamFS_Handle *h, const void *key, uint32_t keyLen, const void *record,
                           uint32_t length) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Handle %p, RecordLen %d, KeyValue %p, KeyLen %d, Buffer %p)",
                static_cast<void *>(h), int32_t(length), key, int32_t(keyLen), record);
    INFTR_RETURN_RC(updateByKey(h, key, keyLen, record, length));
}

void DamDB_FreeBatchChain(TCA *tca) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(TCA %#x)", RegionWord(tca));
    tca->Perm.DamFS.BatchOpen = 0;
    tca->Perm.DamFS.BatchChain = nullptr;
    INFTR_EXIT_VOID();
}
