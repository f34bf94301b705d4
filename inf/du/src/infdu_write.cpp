// The dump writer: records {id << 4, length, address, data padded to 4} appended to the file of the calling
// task's dump, each in one writev from the caller's memory (dump routines pass live, perhaps damaged,
// structures, so the writer never allocates). A write that fails moves the dump to a new file.
#include "inf/du/infdu.h"

#include "inf/du/src/infdu_int.h"

#include "sup/er/super.h"

#include <cerrno>
#include <cstring>
#include <sys/uio.h>
#include <unistd.h>

namespace {

enum : uint32_t { MAX_LENGTH = 65535, SMALL_RECORD = 100 };

// A failed write's error: where the dump goes on. EFBIG keeps the directory (a new file there); a full quota
// or any other error leaves it for the ring's next one.
void leaveDirectory(InfDU_DumpD *d, int error) {
    if (error == EFBIG || !d->CurrDir) return;
    d->CurrDir->Status = error == EDQUOT ? INFDU_EQUOTA : uint32_t(error);
    d->CurrDir = d->CurrDir->Next ? d->CurrDir->Next.get() : d->DirRing.get();
}

// A piece the caller named cannot be read (a damaged structure): the file is sound, so the record's
// unwritten rest is filled with zeros to keep the file readable, and the record counts as damaged.
uint32_t unreadable(InfDU_DumpD *d, size_t left, size_t total) {
    if (left == total) return INFDU_EDAMAGED;
    static const uint8_t zeros[256] = {};
    while (left > 0) {
        const ssize_t n = ::write(d->Fd, zeros, left < sizeof zeros ? left : sizeof zeros);
        if (n <= 0 && errno != EINTR) return INFDU_EWRITE;
        if (n > 0) left -= size_t(n);
    }
    return INFDU_EDAMAGED;
}

// Writes the pieces whole: a short write goes on with the rest, a transient error is retried after the
// back-off; another error moves the dump to a new file, which gets the pieces again from the start, so a
// record never begins in one file and ends in another.
uint32_t writeVector(InfDU_DumpD *d, const iovec *pieces, int count) {
    if (d == nullptr || d->FileOpen == 0 || !d->CurrDir) return INFDU_EWRITE;
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += pieces[i].iov_len;
    for (;;) {
        iovec rest[3];
        std::memcpy(rest, pieces, sizeof(iovec) * size_t(count));
        int first = 0;
        size_t left = total;
        uint32_t tries = 0; // the first back-off takes the task's transient-error limit as its budget
        int32_t budget[2] = {0, 0};
        int error = 0;
        while (left > 0) {
            const ssize_t n = ::writev(d->Fd, rest + first, count - first);
            if (n > 0) {
                left -= size_t(n);
                for (size_t done = size_t(n); done > 0 && first < count;) {
                    const size_t step = done < rest[first].iov_len ? done : rest[first].iov_len;
                    rest[first].iov_base = static_cast<uint8_t *>(rest[first].iov_base) + step;
                    rest[first].iov_len -= step;
                    done -= step;
                    if (rest[first].iov_len == 0) ++first;
                }
                continue;
            }
            error = n < 0 ? errno : EIO; // a write of nothing is retried like an I/O error
            if (error == EFAULT) return unreadable(d, left, total);
            if (!infdu::transient(error)) break;
            if (SupER_SleepOnTransientError(1, &tries, budget) != QMV_OK) {
                InfDU_CloseDumpFile(d);
                d->FileOpen = 0;
                d->CurrDir->Status = INFDU_ETIMEDOUT;
                return INFDU_EWRITE;
            }
        }
        if (left == 0) return 0;
        leaveDirectory(d, error);
        infdu::countWriteError();
        InfDU_CloseDumpFile(d);
        if (InfDU_OpenDump(d) != 0) return INFDU_EWRITE;
    }
}

} // namespace

KOVA_EXPORT uint32_t InfDU_WriteBufferToFile(InfDU_DumpD *d, const void *data, uint32_t length) {
    const iovec piece = {const_cast<void *>(data), length};
    return writeVector(d, &piece, 1);
}

KOVA_EXPORT uint32_t InfDU_WriteTrace(const void *data, uint32_t length) {
    if (data == nullptr || length == 0) return 0;
    return InfDU_WriteBufferToFile(infdu::writeDescriptor(), data, length);
}

KOVA_EXPORT uint32_t InfDU_Write(uint16_t recordId, const void *data, uint32_t length) {
    return InfDU_WriteFrom(recordId, data, data, length);
}

KOVA_EXPORT uint32_t InfDU_WriteFrom(uint16_t recordId, const void *block, const void *data,
                                     uint32_t length) {
    if (recordId == 0) recordId = (data == nullptr || length == 0) ? INFDU_REC_MARKER : INFDU_REC_CALLER_DATA;
    if (data == nullptr) length = 0;
    if (length > MAX_LENGTH) length = MAX_LENGTH;
    InfDU_DumpD *d = infdu::writeDescriptor();
    if (d == nullptr || d->FileOpen == 0) return INFDU_EWRITE;
    uint8_t header[8];
    const uint16_t head[2] = {uint16_t((recordId << 4) & 0xFFF0u), uint16_t(length)};
    const uint32_t address = uint32_t(reinterpret_cast<uintptr_t>(block));
    std::memcpy(header, head, 4);
    std::memcpy(header + 4, &address, 4);
    static const uint8_t zeros[4] = {};
    const uint32_t pad = (4 - length % 4) % 4;
    if (length < SMALL_RECORD) {
        // Copied into one buffer: a damaged area faults here, under the caller's guard, as a copy would.
        uint8_t record[8 + SMALL_RECORD + 4];
        std::memcpy(record, header, 8);
        if (length > 0) std::memcpy(record + 8, data, length);
        std::memset(record + 8 + length, 0, pad);
        const iovec one = {record, 8 + length + pad};
        return writeVector(d, &one, 1);
    }
    const iovec pieces[3] = {
        {header, 8}, {const_cast<void *>(data), length}, {const_cast<uint8_t *>(zeros), pad}};
    // One writev per record, straight from the caller's memory.
    return writeVector(d, pieces, pad == 0 ? 2 : 3);
}
