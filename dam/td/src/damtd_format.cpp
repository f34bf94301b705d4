// The five record formats of extrapartition files, one record per call on the task's descriptor at the
// queue's position (a record's pieces go in one write): fixed length (blank padded), a 2-byte big-endian
// length before the data, and data ended by CR LF, a zero byte or the queue's terminator byte. The caller
// holds the queue's lock.
#include "dam/td/src/damtd_int.h"

#include "sup/er/super.h"
#include "msg/msgids.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/uio.h>
#include <unistd.h>

namespace {

using namespace damtd;

// Serves two ends: the piece size of the blank padding in WriteEPFixed, whose array of pieces is
// dimensioned from it, and the read size of the terminator search in ReadEPTerminated.
constexpr size_t BLOCK = 512;

// ENOSPC is retried for reads but not for writes, so a full file system ends a write at once and
// writeChunk can answer DAMTD_ENOSPACE. EAGAIN is the reverse: retried for writes, final for
// reads.
bool retryable(int err, bool reading) {
    return err == EINTR || err == EIO || (reading ? err == ENOSPC : err == EAGAIN);
}

// A piece of a record to write.
struct iovec piece(const void *data, size_t length) {
    // iovec has no const form; the cast holds because these pieces are only ever the source of a
    // write.
    return {const_cast<void *>(data), length};
}

// A record up to this size is gathered into one buffer: a plain write costs less than a gathering one.
constexpr size_t GATHERED = 4096;

// Writes the whole of the n pieces (retrying short writes and transient errors) in as few calls as the
// file takes: 0 or a failure code.
uint32_t writeChunk(int fd, struct iovec *pieces, int n, uint32_t recordLength, uint32_t offset,
                    const char *queue, uint16_t destination) {
    // The offset parameter only feeds the messages. The bytes go where the descriptor stands, so
    // it must be at the queue's position on entry. The retry count and timer are kept across all
    // partial writes of the record.
    uint32_t tries = 0;
    int32_t timer[2] = {};
    size_t done = 0;
    size_t total = 0;
    for (int i = 0; i < n; ++i)
        total += pieces[i].iov_len;
    char gathered[GATHERED];
    struct iovec whole;
    // A 2-byte prefix with 300 bytes of data is copied and goes out as one write of 302 bytes.
    // From 4097 bytes on, the pieces stay where they are and the loop below updates the caller's
    // array as it goes.
    if (n > 1 && total <= GATHERED) {
        size_t at = 0;
        for (int i = 0; i < n; at += pieces[i++].iov_len)
            if (pieces[i].iov_len != 0) std::memcpy(gathered + at, pieces[i].iov_base, pieces[i].iov_len);
        whole = piece(gathered, total);
        pieces = &whole;
        n = 1;
    }
    for (;;) {
        // Empty pieces must be dropped before the call: a write of zero bytes would return 0,
        // which is treated below as a failure. A record with no bytes at all therefore succeeds
        // without a call.
        while (n > 0 && pieces->iov_len == 0)
            ++pieces, --n;
        if (n == 0) return QMV_OK;
        errno = 0;
        const ssize_t w = n == 1 ? write(fd, pieces->iov_base, pieces->iov_len) : writev(fd, pieces, n);
        if (w > 0) {
            done += size_t(w);
            size_t left = size_t(w);
            // Moves past what a short write took. With pieces of 2 and 5000 bytes and 1502
            // written, the first is used up, and the second is advanced by 1500 with 3500 left for
            // the next turn.
            while (n > 0 && left >= pieces->iov_len)
                left -= pieces->iov_len, ++pieces, --n;
            if (n > 0) {
                pieces->iov_base = static_cast<char *>(pieces->iov_base) + left;
                pieces->iov_len -= left;
            }
            continue;
        }
        const int err = w < 0 ? errno : 0;
        // No progress without an error code ends the write here; going round again could loop
        // forever.
        if (err == 0) {
            SupER_Log(destination, kova::msg::QMV022082E, 2270, int(done), int(recordLength), offset, queue,
                      err);
            return DAMTD_EIOERR;
        }
        if (retryable(err, false)) {
            if (SupER_SleepOnTransientError(1, &tries, timer) != QMV_OK) return DAMTD_ETIMEOUT;
            continue;
        }
        SupER_Log(destination, kova::msg::QMV022041E, 2271, err, offset, queue);
        return err == ENOSPC ? DAMTD_ENOSPACE : DAMTD_EIOERR;
    }
}

// Reads up to length bytes at offset: the count, 0 at the end of the file, or -1 with *rc set.
ssize_t readAt(int fd, void *into, size_t length, uint32_t offset, const char *queue, uint32_t *rc,
               uint32_t *tries, int32_t *timer) {
    // Each call seeks first, so callers may read in any order and past the end of a record without
    // disturbing the next read. The loop below relies on read moving the descriptor on and does
    // not seek again after a retry.
    if (lseek(fd, off_t(offset), SEEK_SET) < 0) {
        // An offset the system rejects as invalid counts as the end of the file, without a
        // message.
        if (errno == EINVAL) return 0;
        *rc = DAMTD_EIOERR;
        return -1;
    }
    size_t got = 0;
    auto *p = static_cast<uint8_t *>(into);
    // Short reads are continued, so a count below length means that the end was reached; the
    // callers' checks for cut records depend on this.
    while (got < length) {
        const ssize_t n = read(fd, p + got, length - got);
        if (n > 0) {
            got += size_t(n);
            continue;
        }
        if (n == 0) break;
        const int err = errno;
        if (err == ENOENT) break;
        if (retryable(err, true)) {
            // The caller owns tries and timer, so several reads for one record share them.
            if (SupER_SleepOnTransientError(1, tries, timer) != QMV_OK) {
                *rc = DAMTD_ETIMEOUT;
                return -1;
            }
            continue;
        }
        SupER_Log(SUPER_CSMT, kova::msg::QMV022040E, 2272, err, offset, queue);
        *rc = DAMTD_EIOERR;
        return -1;
    }
    return ssize_t(got);
}

// A SET read's buffer of at least length bytes, keeping keep bytes: null after QMV022033E.
void *setBuffer(void **data, int16_t *have, uint32_t length, uint32_t keep, const char *queue) {
    // On entry *have is the capacity of the buffer in *data. It is widened through uint16_t so
    // that it compares as unsigned with length. A null *data gets a buffer even for length 0, and
    // a failure leaves both values as they were.
    if (*data != nullptr && uint32_t(uint16_t(*have)) >= length) return *data;
    void *b = DamTD_AllocateSetBuffer(length, keep);
    if (b == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022033E, 2273, queue);
        return nullptr;
    }
    *data = b;
    *have = int16_t(length > 32767 ? 32767 : length);
    return b;
}

} // namespace

namespace damtd {

uint32_t WriteEPFixed(int fd, int16_t RecordLen, const void *Buffer, int16_t Length, bool AllowShort,
                      const char *Queue, uint32_t *Position) {
    // Length 0 passes even without AllowShort and gives a record of blanks alone.
    if (!AllowShort && Length != RecordLen && Length != 0) return DAMTD_ELENGERR;
    const size_t data = size_t(Length > 0 ? Length : 0);
    const size_t record = size_t(RecordLen > 0 ? RecordLen : 0);
    // Filled once, at the first call, and then shared by all padding pieces, which point at the
    // same block.
    static const std::array<char, BLOCK> blanks = [] {
        std::array<char, BLOCK> b;
        b.fill(' ');
        return b;
    }();
    // The blanks that pad a short record: at most 32,767 bytes, in blocks.
    struct iovec pieces[1 + 32768 / BLOCK + 1];
    int n = 0;
    pieces[n++] = piece(Buffer, data);
    // For RecordLen 1100 and Length 50 the padding is 1050 bytes, as pieces of 512, 512 and 26.
    // Data longer than the record gets no padding and is written whole, which is why the position
    // advances by the larger of the two lengths.
    for (size_t pad = data < record ? record - data : 0; pad > 0;) {
        const size_t k = pad < BLOCK ? pad : BLOCK;
        pieces[n++] = piece(blanks.data(), k);
        pad -= k;
    }
    const uint32_t rc = writeChunk(fd, pieces, n, uint32_t(record), *Position, Queue, SUPER_CSMT);
    if (rc != QMV_OK) return rc;
    *Position += uint32_t(data > record ? data : record);
    return QMV_OK;
}

uint32_t WriteEPVariable(int fd, const void *Buffer, int16_t Length, const char *Queue, uint32_t *Position) {
    // The prefix counts the data without its own two bytes: a Length of 300 is stored as 0x01
    // 0x2C. Length must be zero or more, since it becomes a size_t unchanged.
    const uint8_t prefix[2] = {uint8_t(uint16_t(Length) >> 8), uint8_t(Length)};
    struct iovec pieces[2] = {piece(prefix, 2), piece(Buffer, size_t(Length))};
    const uint32_t rc = writeChunk(fd, pieces, 2, uint32_t(Length), *Position, Queue, SUPER_CSMT);
    if (rc != QMV_OK) return rc;
    *Position += 2u + uint32_t(Length);
    return QMV_OK;
}

uint32_t WriteEPTerminated(int fd, uint8_t Terminator, const void *Buffer, int16_t Length, const char *Queue,
                           uint32_t *Position, bool Line) {
    // For a line the pair is CR and Terminator, so the caller must pass LF as Terminator.
    // Otherwise just the first byte is written, and it is Terminator itself.
    const uint8_t end[2] = {Line ? uint8_t(0x0D) : Terminator, Terminator};
    struct iovec pieces[2] = {piece(Buffer, size_t(Length)), piece(end, Line ? 2 : 1)};
    const uint32_t rc = writeChunk(fd, pieces, 2, uint32_t(Length), *Position, Queue, SUPER_CONSOLE);
    if (rc != QMV_OK) return rc;
    *Position += uint32_t(Length) + (Line ? 2u : 1u);
    return QMV_OK;
}

uint32_t ReadEPFixed(int fd, bool Into, int16_t RecordLen, const char *Queue, uint32_t *Position, void **Data,
                     int16_t *Length) {
    // With Into, *Length is the size of the caller's area on entry; otherwise it is the capacity
    // of the buffer in *Data. On return it is the record length in both cases.
    const size_t record = size_t(RecordLen > 0 ? RecordLen : 0);
    size_t k = record;
    bool lengthError = false;
    if (Into) {
        const size_t have = size_t(*Length > 0 ? *Length : 0);
        if (have < record) k = have;
        // An area larger than the record is a length error too. With 80-byte records, an area of
        // 100 receives 80 bytes and an area of 50 receives 50; both answer DAMTD_ELENGERR and
        // still move the position by 80.
        lengthError = have != record;
    } else if (setBuffer(Data, Length, uint32_t(record), 0, Queue) == nullptr) {
        return DAMTD_ENOSTORAGE;
    }
    uint32_t rc = QMV_OK, tries = 0;
    int32_t timer[2] = {};
    if (k > 0) {
        const ssize_t n = readAt(fd, *Data, k, *Position, Queue, &rc, &tries, timer);
        if (n < 0) return rc;
        if (n == 0) return DAMTD_WEND_OF_FILE;
        // Some bytes but fewer than asked for means a cut record, unlike the plain end of the file
        // above. The position stays where it was.
        if (size_t(n) < k) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV022080E, 2274, *Position, Queue);
            return DAMTD_EIOERR;
        }
        if (k < record) {
            // The rest of a cut record must still be there: a record is never half in the file.
            char probe;
            // Reading the last byte proves that the whole record is there: for an 80-byte record
            // at 160, the byte at 239.
            const ssize_t tail =
                readAt(fd, &probe, 1, *Position + uint32_t(record) - 1, Queue, &rc, &tries, timer);
            if (tail < 0) return rc;
            if (tail == 0) {
                SupER_Log(SUPER_CSMT, kova::msg::QMV022080E, 2275, *Position, Queue);
                return DAMTD_EIOERR;
            }
        }
    }
    *Position += uint32_t(record);
    *Length = RecordLen;
    return lengthError ? DAMTD_ELENGERR : QMV_OK;
}

uint32_t ReadEPVariable(int fd, bool Into, const char *Queue, uint32_t *Position, void **Data,
                        int16_t *Length) {
    uint32_t rc = QMV_OK, tries = 0;
    int32_t timer[2] = {};
    uint8_t prefix[2];
    const ssize_t n = readAt(fd, prefix, 2, *Position, Queue, &rc, &tries, timer);
    if (n < 0) return rc;
    if (n == 0) return DAMTD_WEND_OF_FILE;
    // A single byte is half a prefix, so the file ends inside a record.
    if (n == 1) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV022080E, 2276, *Position, Queue);
        return DAMTD_EIOERR;
    }
    const uint32_t l = uint32_t(prefix[0]) << 8 | prefix[1];
    // A larger value would not fit the int16_t in which the length is returned.
    if (l > 32767) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV022081E, 2277, *Position, Queue);
        return DAMTD_EIOERR;
    }
    size_t k = l;
    bool lengthError = false;
    if (Into) {
        const size_t have = size_t(*Length > 0 ? *Length : 0);
        // Unlike in ReadEPFixed, an area larger than the record is no error here, since the length
        // varies from record to record.
        if (have < l) k = have, lengthError = true;
    } else if (setBuffer(Data, Length, l, 0, Queue) == nullptr) {
        return DAMTD_ENOSTORAGE;
    }
    if (l > 0) {
        // The whole record must be in the file, even when the area takes only its start.
        char probe;
        // Probing the last byte before copying leaves the caller's area untouched when the record
        // is cut. For 300 bytes at position P this is the byte at P + 301.
        const ssize_t tail = readAt(fd, &probe, 1, *Position + 2 + l - 1, Queue, &rc, &tries, timer);
        if (tail < 0) return rc;
        const ssize_t got =
            tail == 0 ? 0 : (k > 0 ? readAt(fd, *Data, k, *Position + 2, Queue, &rc, &tries, timer) : 0);
        if (got < 0) return rc;
        if (tail == 0 || size_t(got) < k) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV022080E, 2278, *Position, Queue);
            return DAMTD_EIOERR;
        }
    }
    *Position += 2 + l;
    *Length = int16_t(l);
    return lengthError ? DAMTD_ELENGERR : QMV_OK;
}

uint32_t ReadEPTerminated(int fd, bool Into, uint8_t Terminator, const char *Queue, uint32_t *Position,
                          void **Data, int16_t *Length, bool Line) {
    // A line is found by its CR; the position then steps over two bytes, to pass the LF as well.
    const uint8_t search = Line ? uint8_t(0x0D) : Terminator;
    const size_t area = Into ? size_t(*Length > 0 ? *Length : 0) : 0;
    uint32_t offset = *Position, rc = QMV_OK, tries = 0;
    int32_t timer[2] = {};
    size_t dataLength = 0, delivered = 0;
    bool full = false;
    uint8_t block[BLOCK];
    // Hands over the next n bytes of the record; false means that no buffer could be had. last
    // marks the piece that ends at the terminator.
    auto deliver = [&](const uint8_t *from, size_t n, bool last) -> bool {
        if (Into) {
            // Once the area is full, later blocks are still searched and counted in dataLength, so
            // that *Length can report the record's length and the position can pass its end.
            if (full) return true;
            const bool fits = last ? delivered + n <= area : delivered + n < area;
            const size_t take = fits ? n : area - delivered;
            if (take > 0) std::memcpy(static_cast<uint8_t *>(*Data) + delivered, from, take);
            delivered += take;
            if (!fits) full = true;
            return true;
        }
        // During the search *Length holds the buffer's capacity and is replaced by the record
        // length only at the end. A record of 1300 bytes asks for 512, 1024 and then 1300 bytes if
        // it starts without a buffer, each time keeping what was already delivered.
        if (delivered + n > uint32_t(uint16_t(*Length)) || *Data == nullptr)
            if (setBuffer(Data, Length, uint32_t(delivered + n), uint32_t(delivered), Queue) == nullptr)
                return false;
        std::memcpy(static_cast<uint8_t *>(*Data) + delivered, from, n);
        delivered += n;
        return true;
    };
    for (;;) {
        const ssize_t n = readAt(fd, block, BLOCK, offset, Queue, &rc, &tries, timer);
        if (n < 0) return rc;
        if (n == 0) return DAMTD_WEND_OF_FILE;
        const auto *hit = static_cast<const uint8_t *>(std::memchr(block, search, size_t(n)));
        if (hit == nullptr) {
            // readAt returns a short block only at the end of the file, so no terminator can
            // follow.
            if (size_t(n) < BLOCK) return DAMTD_EIOERR;
            if (!deliver(block, BLOCK, false)) return DAMTD_ENOSTORAGE;
            dataLength += BLOCK;
            offset += BLOCK;
            continue;
        }
        // The search runs on offset, and *Position is set only now, so a failed read can be
        // repeated from the same record. From position 1000 with a zero byte found at 88 in the
        // second block, the record has 600 bytes and the next one starts at 1512 + 88 + 1 = 1601.
        const size_t i = size_t(hit - block);
        if (!deliver(block, i, true)) return DAMTD_ENOSTORAGE;
        dataLength += i;
        *Position = offset + uint32_t(i) + (Line ? 2u : 1u);
        *Length = int16_t(dataLength > 32767 ? 32767 : dataLength);
        return full ? DAMTD_ELENGERR : QMV_OK;
    }
}

} // namespace damtd
