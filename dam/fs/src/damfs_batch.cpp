// Batched writes (slots 35, 2, 1 and 11): temporary storage and transient data queue their control records'
// writes and updates by key at syncpoint and the backend sends them 16 at a time in one server call, the
// rest when the batch ends. The queued requests are pointer-free blocks of this process (one task runs in
// it at a time) holding copies of everything they send; the descriptors are built on the stack at the send.
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

constexpr uint32_t kBatchBlocks = 16;
constexpr uint32_t kRecordCopy = 56;
constexpr uint32_t kKeyCopy = 13;
constexpr uint32_t kIndexNameCopy = 35;
constexpr uint32_t kFieldNameCopy = 36;

enum : uint32_t { kWrite = 0, kUpdate = 1 };

struct BatchBlock {
    jorv_ofd_t Ofd;
    uint32_t RequestType;
    uint32_t Form;
    uint32_t FixedLength; // the record descriptor's lengths: the fixed part
    uint32_t FieldCount;
    uint32_t FieldBufferLength;
    uint32_t FieldDataLength;
    uint32_t KeyGeneric;
    uint32_t KeyLength;
    uint8_t RecordCopy[kRecordCopy];
    uint8_t KeyCopy[kKeyCopy];
    char IndexNameCopy[kIndexNameCopy];
    char FieldNameCopy[kFieldNameCopy];
};

BatchBlock blocks[kBatchBlocks];

DamFS_TaskWords *wordsOf(TCA *tca) {
    return reinterpret_cast<DamFS_TaskWords *>(&tca->Perm.DamFS);
}

// The file must be key-sequenced, of variable format and opened through its primary index.
void requireQueueFile(const MasterBlock *m, const char *variableCondition, const char *variableText) {
    damfs::requireOrg(m, DAMFS_ACCESSORG_KSDS, "FileInfo->AccessOrg == DAMFS_ACCESSORG_KSDS",
                      "Not primary index key");
    if (m->FileInfo.RecordFormat == DAMFS_RECORD_FORMAT_FIXED)
        SUPER_ABEND_TASK(variableCondition, DAMFS_COMPONENT, 181, "%s", variableText);
    if (m->PrimaryIndex == 0)
        SUPER_ABEND_TASK("MasterBlock->PrimaryIndex==TRUE", DAMFS_COMPONENT, 182, "Not primary index");
}

// Sends the queued blocks in one server call; the position of a failed request goes to *position.
uint32_t DamFS_EndSubBatch(uint32_t *position) {
    const uint32_t count = uint32_t(DamFS_TheTaskWords()->BatchCount);
    jorv_record_t records[kBatchBlocks];
    jorv_field_t fields[kBatchBlocks];
    jorv_key_t keys[kBatchBlocks];
    jorv_batchInsert_t inserts[kBatchBlocks];
    jorv_batchUpdateByKey_t updates[kBatchBlocks];
    jorv_batchRequest_t requests[kBatchBlocks];
    for (uint32_t i = 0; i < count; ++i) {
        BatchBlock &b = blocks[i];
        fields[i] = jorv_field_t{b.FieldNameCopy, b.RecordCopy + b.FixedLength, b.FieldBufferLength,
                                 b.FieldDataLength};
        records[i] = jorv_record_t{b.Form,        b.RecordCopy, b.FixedLength,
                                   b.FixedLength, b.FieldCount, b.FieldCount != 0 ? &fields[i] : nullptr};
        switch (b.RequestType) {
        case kWrite:
            inserts[i] = jorv_batchInsert_t{b.Ofd, &records[i]};
            requests[i] = jorv_batchRequest_t{JORV_BATCH_INSERT, &inserts[i]};
            break;
        case kUpdate:
            keys[i] =
                jorv_key_t{b.KeyGeneric, {JORV_FORM_WHOLE, b.KeyCopy, b.KeyLength, b.KeyLength, 0, nullptr}};
            updates[i] = jorv_batchUpdateByKey_t{b.Ofd, b.IndexNameCopy, &keys[i], &records[i]};
            requests[i] = jorv_batchRequest_t{JORV_BATCH_UPDATE_BY_KEY, &updates[i]};
            break;
        default:
            SUPER_HALT_REGION_U5701("b.RequestType is kWrite or kUpdate", DAMFS_COMPONENT, 183,
                                    "Invalid batch request type in batch block");
            return DAMFS_EILLOGIC;
        }
    }
    uint32_t dropped = 0;
    if (position == nullptr) position = &dropped;
    const jorv_status_t st = damfs::timed(jorv_Batch, count, requests, position);
    if (st == JORV_OK) return 0;
    SupER_Log(SUPER_CSMT, kova::msg::QMV025104E, 184, *position, st, damfs::statusText(st));
    return DAMFS_EIOERR;
}

// Queues one request with copies of its record, key and names, and sends the group when it holds 16.
// What does not fit its block, or a request while a failed group of 16 waits for the end, is refused with
// nothing queued.
uint32_t DamFS_LinkBatchBlock(uint32_t type, const jorv_record_t *record, jorv_ofd_t ofd,
                              const char *indexName, const jorv_key_t *key, uint32_t fixedLength) {
    DamFS_TaskWords *words = DamFS_TheTaskWords();
    const jorv_field_t *field = record->fieldCount != 0 ? record->fields : nullptr;
    const uint32_t recordLength = record->dataLength + (field != nullptr ? field->dataLength : 0);
    if (uint32_t(words->BatchCount) >= kBatchBlocks || recordLength > kRecordCopy ||
        (field != nullptr && std::strlen(field->fieldName) >= kFieldNameCopy))
        return DAMFS_EILLOGIC;
    if (type == kUpdate && (key->record.bufferLength > kKeyCopy || std::strlen(indexName) >= kIndexNameCopy))
        return DAMFS_EILLOGIC;
    BatchBlock &b = blocks[words->BatchCount];
    std::memcpy(b.RecordCopy, record->buffer, record->dataLength);
    b.Form = record->form;
    b.FixedLength = fixedLength;
    b.FieldCount = field != nullptr ? 1 : 0;
    if (field != nullptr) {
        std::memcpy(b.RecordCopy + fixedLength, field->buffer, field->dataLength);
        b.FieldBufferLength = field->bufferLength;
        b.FieldDataLength = field->dataLength;
        std::strcpy(b.FieldNameCopy, field->fieldName);
    }
    if (type == kUpdate) {
        std::strcpy(b.IndexNameCopy, indexName);
        b.KeyGeneric = key->generic;
        b.KeyLength = key->record.bufferLength;
        std::memcpy(b.KeyCopy, key->record.buffer, b.KeyLength);
    }
    b.Ofd = ofd;
    b.RequestType = type;
    ++words->BatchCount;
    if (uint32_t(words->BatchCount) < kBatchBlocks) return 0;
    const uint32_t rc = DamFS_EndSubBatch(nullptr);
    if (rc == 0) words->BatchCount = 0;
    return rc;
}

} // namespace

uint32_t DamFS_StartBatch(void) {
    INFTR_ENTRY(DAMFS_COMPONENT, "()");
    DamFS_TaskWords *words = DamFS_TheTaskWords();
    if (words->BatchActive == 1) INFTR_RETURN_RC(DAMFS_EILLOGIC);
    words->BatchActive = 1;
    words->BatchCount = 0;
    INFTR_RETURN_RC(0);
}

uint32_t DamFS_BatchWriteByKey(DamFS_Handle *handle, uint32_t length, const void *record) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(Handle %d, RecordLen %d, RecordBuffer %p)", int(RegionWord(handle)),
                int(length), record);
    const MasterBlock *m = damfs::masterOf(handle);
    requireQueueFile(m, "FileInfo->RecordFormat != DAMFS_RECORD_FORMAT_FIXED",
                     "Must be variable length record");
    if (const uint32_t rc = damfs::refresh(handle); rc != 0) INFTR_RETURN_RC(rc);
    if (DamFS_TheTaskWords()->BatchActive == 0) INFTR_RETURN_RC(DAMFS_EILLOGIC);
    const DamFS_JorvFileInfo &fi = m->FileInfo;
    if (length < fi.KeySpan) INFTR_RETURN_RC(DAMFS_EILLOGIC);
    if (!(fi.RecordLength > m->FixedLength))
        SUPER_ABEND_TASK("MaxLength > MasterBlock->FixedLength", DAMFS_COMPONENT, 185,
                         "Inconsistant length info");
    // Shorter than the fixed part: reason 09; longer than the file's record: cut.
    damfs::Outgoing out;
    if (const uint32_t rc = damfs::recordOf(handle, record, length, false, &out); rc != 0)
        INFTR_RETURN_RC(rc);
    INFTR_RETURN_RC(DamFS_LinkBatchBlock(kWrite, &out.rec, handle->Ofd, nullptr, nullptr, m->FixedLength));
}

uint32_t DamFS_BatchUpdateByKey(DamFS_Handle *handle, const void *key, uint32_t keyLen, const void *record,
                                uint32_t length) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(Handle %p, RecordLen %d, KeyValue %p, KeyLen %d, Buffer %p)",
                static_cast<void *>(handle), int(length), key, int(keyLen), record);
    const MasterBlock *m = damfs::masterOf(handle);
    requireQueueFile(m, "(FileInfo->RecordFormat!=DAMFS_RECORD_FORMAT_FIXED)", "Fixed length records");
    // Only ever called inside a batch; outside one it would queue into a group nobody sends.
    if (DamFS_TheTaskWords()->BatchActive == 0) INFTR_RETURN_RC(DAMFS_EILLOGIC);
    // Cut as the write is; a record shorter than its fixed part would be read past its end.
    damfs::Outgoing out;
    if (const uint32_t rc = damfs::recordOf(handle, record, length, false, &out); rc != 0)
        INFTR_RETURN_RC(rc);
    const jorv_key_t k{JORV_KEY_COMPLETE,
                       {JORV_FORM_WHOLE, const_cast<void *>(key), keyLen, keyLen, 0, nullptr}};
    INFTR_RETURN_RC(
        DamFS_LinkBatchBlock(kUpdate, &out.rec, handle->Ofd, m->IndexName.get(), &k, m->FixedLength));
}

uint32_t DamFS_EndBatch(uint32_t *position) {
    INFTR_ENTRY(DAMFS_COMPONENT, "()");
    DamFS_TaskWords *words = DamFS_TheTaskWords();
    if (words->BatchActive == 0) INFTR_RETURN_RC(DAMFS_EILLOGIC);
    const uint32_t rc = DamFS_EndSubBatch(position);
    words->BatchActive = 0;
    INFTR_RETURN_RC(rc);
}

void DamFS_FreeBatchChain(TCA *tca) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(TCA %#x)", RegionWord(tca));
    DamFS_TaskWords *words = wordsOf(tca);
    words->BatchActive = 0;
    words->BatchCount = 0;
    INFTR_EXIT_VOID();
}
