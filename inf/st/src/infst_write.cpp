// The record writer every producer calls: a record goes to the statistics file of the running production
// or behind the used part of the task's buffer, which grows in 16 KB steps.
#include "inf/st/src/infst_int.h"

#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/er/super_retry.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

uint32_t toBuffer(InfST_Context &c, const InfST_Record &record, uint32_t length) {
    InfST_RegionArea *region = InfST_Region();
    if (c.UsedLength + length > c.BufferSize) {
        uint32_t size = c.BufferSize;
        // With 16384 bytes, 16300 of them used, a record of 100 needs 16400, so the size becomes
        // 32768.
        while (c.UsedLength + length > size)
            size += INFST_BUFFER_STEP;
        // The region keeps the largest size reached, so tasks that allocate later start with it
        // and need not grow step by step.
        if (region->BufferSize < size) region->BufferSize = size;
        void *buffer = c.Buffer.get();
        // The call works on a local copy of the pointer; the context takes the new address and
        // size only after success.
        if (StoTA_Reallocate(&buffer, size) != QMV_OK) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV051001E, 5);
            return INFST_EWRITE;
        }
        c.Buffer = buffer;
        c.BufferSize = size;
    }
    // The address is read again here because the reallocation may have moved the buffer.
    char *buffer = static_cast<char *>(c.Buffer.get());
    std::memcpy(buffer + c.UsedLength, &record, length);
    c.UsedLength += length;
    // The count at the start of the buffer rises only after the record is in place behind the used
    // part.
    uint32_t count;
    std::memcpy(&count, buffer, sizeof count);
    ++count;
    std::memcpy(buffer, &count, sizeof count);
    return QMV_OK;
}

} // namespace

namespace infst {

uint32_t writeAll(int fd, const void *data, uint32_t length, uint32_t *written) {
    ssize_t n = -1;
    const int err = SupER_RetryTransient([&] {
        n = ::write(fd, data, length);
        return n >= 0;
    });
    if (err == -1) {
        SupER_StoreAbend(SupER_StrToAb("AKCS", 0));
        return QMV_ABEND;
    }
    if (err != 0) return INFST_EWRITE;
    *written += uint32_t(n);
    // A short write is not continued: the bytes that went out are counted in written, and the
    // caller gets INFST_EWRITE.
    return uint32_t(n) == length ? QMV_OK : INFST_EWRITE;
}

} // namespace infst

KOVA_EXPORT uint32_t InfST_Write(InfST_Record *Record) {
    if (Record == nullptr) SUPER_ABEND_TASK("Record != NULL", infst::COMPONENT, 9, "Null statistics record");
    // The count is tested before the length is derived from it, so an oversized record is refused
    // without reading past its items.
    if (Record->ItemCount > INFST_MAX_ITEMS) return INFST_ETOO_MANY_DETAILS;
    const uint32_t length = INFST_RECORD_LENGTH(Record->ItemCount);
    InfST_Context *c = InfST_TaskContext();
    const uint32_t kind = infst::running != nullptr && c != nullptr ? infst::running->Kind : 0;
    // Whatever type the producer put in is overwritten with the id that the production set in the
    // context.
    if (kind == INFST_DEST_FILE || kind == INFST_DEST_BUFFER) Record->RecordType = c->RecordId;
    switch (kind) {
    case INFST_DEST_BUFFER:
        return toBuffer(*c, *Record, length);
    case INFST_DEST_FILE: {
        const uint32_t rc = infst::writeAll(c->Fd, Record, length, &c->UsedLength);
        // Only a lasting write error is logged here; after exhausted retries writeAll has already
        // stored the abend code and returns QMV_ABEND.
        if (rc == INFST_EWRITE) SupER_Log(SUPER_CSMT, kova::msg::QMV051002E, 10, infst::running->Path);
        return rc;
    }
    // Without a running production or a task context the kind is 0 and ends up here.
    default:
        SUPER_ABEND_TASK("kind is INFST_DEST_BUFFER or INFST_DEST_FILE", infst::COMPONENT, 11,
                         "Invalid destination for statistics");
    }
    return INFST_EWRITE;
}
