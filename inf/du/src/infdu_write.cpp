// The dump writer: records {id << 4, length, address, data padded to 4} appended to the file of the calling
// task's dump. Small records go out in one write; larger ones straight from the caller's memory, so the
// writer never allocates (dump routines pass live, perhaps damaged, structures).
#include "inf/du/infdu.h"

#include "inf/du/src/infdu_int.h"

#include "sup/er/super.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

enum : uint32_t { MAX_LENGTH = 65535, SMALL_RECORD = 100 };

} // namespace

KOVA_EXPORT uint32_t InfDU_WriteBufferToFile(InfDU_DumpD *d, const void *data, uint32_t length) {
    if (d == nullptr || d->FileOpen == 0) return INFDU_EWRITE;
    const auto *at = static_cast<const uint8_t *>(data);
    uint32_t left = length;
    uint32_t tries = 0; // the first back-off takes the task's transient-error limit as its budget
    int32_t budget[2] = {0, 0};
    while (left > 0) {
        const ssize_t n = ::write(d->Fd, at, left);
        if (n > 0) {
            at += n;
            left -= static_cast<uint32_t>(n);
            continue;
        }
        const int error = n < 0 ? errno : EIO; // a write of nothing is retried like an I/O error
        if (infdu::transient(error) && SupER_SleepOnTransientError(1, &tries, budget) == QMV_OK) continue;
        // The budget is used up or the error is not transient: this file takes no more records.
        d->DirStatus = infdu::transient(error) ? INFDU_ETIMEDOUT : static_cast<uint32_t>(error);
        InfDU_CloseDumpFile(d);
        d->FileOpen = 0;
        return INFDU_EWRITE;
    }
    return 0;
}

KOVA_EXPORT uint32_t InfDU_Write(uint16_t recordId, const void *data, uint32_t length) {
    return InfDU_WriteFrom(recordId, data, data, length);
}

KOVA_EXPORT uint32_t InfDU_WriteFrom(uint16_t recordId, const void *block, const void *data,
                                     uint32_t length) {
    if (recordId == 0) recordId = (data == nullptr || length == 0) ? INFDU_REC_MARKER : INFDU_REC_CALLER_DATA;
    if (data == nullptr) length = 0;
    if (length > MAX_LENGTH) length = MAX_LENGTH;
    InfDU_DumpD *d = InfDU_TaskDumpD()->DumpD;
    const uint16_t head[2] = {static_cast<uint16_t>((recordId << 4) & 0xFFF0u),
                              static_cast<uint16_t>(length)};
    const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
    const uint32_t pad = (4 - length % 4) % 4;
    const uint8_t zeros[4] = {};
    if (length < SMALL_RECORD) {
        uint8_t record[8 + SMALL_RECORD + 4];
        std::memcpy(record, head, 4);
        std::memcpy(record + 4, &address, 4);
        if (length > 0) std::memcpy(record + 8, data, length);
        std::memset(record + 8 + length, 0, pad);
        return InfDU_WriteBufferToFile(d, record, 8 + length + pad);
    }
    uint8_t header[8];
    std::memcpy(header, head, 4);
    std::memcpy(header + 4, &address, 4);
    uint32_t rc = InfDU_WriteBufferToFile(d, header, sizeof header);
    if (rc == 0) rc = InfDU_WriteBufferToFile(d, data, length);
    if (rc == 0 && pad > 0) rc = InfDU_WriteBufferToFile(d, zeros, pad);
    return rc;
}
