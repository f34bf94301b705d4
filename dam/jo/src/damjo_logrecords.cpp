// Log records: the one writer (extent switch, disk reservation with the cushion retry, one scatter write,
// the commit every tenth record, on FORCE and on a log's first), the read by LSN, forcing up to an LSN, the
// two restart slots, and the scan that finds a log's true end when it is opened.
#include "dam/jo/src/damjo_logint.h"

#include "base/functoken.h"
#include "platform/toolkit/ombrix.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

using namespace damjo_log;

namespace {

// Each record ends with its own LSN again, behind the data. As these are its last bytes, finding
// them correct shows that the record was written to its end.
constexpr uint32_t kTrailer = 8;
constexpr uint32_t kOverhead = sizeof(DamJO_RecordHeader) + kTrailer;
// Kept free behind every record, so that the switch record always has room when the next record no
// longer fits. DamJO_LogWriteRecord and wholeRecordAt must use the same value, or the scan would
// refuse records that were written properly.
constexpr uint32_t kSwitchRoom = 72;
constexpr uint32_t kReserveStep = 32768;

// The latch of an open log, set for the scope; checks the handle again once it is held.
class LatchHold {
  public:
    // Only sets the latch. A caller that wants the handle checked again after the wait calls
    // validHandle itself, as DamJO_LogCheckLSN does.
    explicit LatchHold(DamJO_LogDescriptor *log) : log_(log) { SupPR_ThreadLatchSet(&log->Latch); }
    ~LatchHold() { SupPR_ThreadLatchUnset(&log_->Latch); }
    // A copy would unset the same latch a second time.
    LatchHold(const LatchHold &) = delete;
    LatchHold &operator=(const LatchHold &) = delete;

  private:
    DamJO_LogDescriptor *log_;
};

// Turns the two placeholder values into real LSNs and returns others unchanged. Call it with the
// latch held, since a write moves LastLSN.
DamJO_LSN resolve(const DamJO_LogDescriptor *log, DamJO_LSN lsn) {
    if (lsn == DAMJO_LSN_LAST) return log->Control.LastLSN;
    if (lsn == DAMJO_LSN_TAIL) return log->Control.TailLSN;
    return lsn;
}

// Preallocated counts the bytes already reserved from NextLSN on. Starting at 0, a record of 200
// bytes reserves 32768 and leaves 32568, and the next one of that size only lowers it to 32368.
// With 100 left and 200 needed, 32868 bytes are reserved and 32668 remain.
uint32_t reserve(DamJO_LogDescriptor *log, DamJO_ExtentDescriptor *e, uint32_t total) {
    if (total < log->Preallocated) {
        log->Preallocated -= total;
        return 0;
    }
    const uint32_t at = log->Control.NextLSN.Offset;
    uint64_t p = uint64_t(log->Preallocated) + kReserveStep;
    if (p < total) p = total; // a record longer than the step is reserved whole
    // The caller has already checked that the record and the switch room fit into the extent, so
    // this limit cannot bring p below total and the subtraction at the end cannot wrap.
    if (p > DAMJO_EXTENT_SIZE - at) p = DAMJO_EXTENT_SIZE - at;
    // Each pass reserves the whole range again from NextLSN. When the disk is full the cushion is
    // given up and the reserve repeated; without a cushion the write is refused.
    for (;;) {
        if (lseek(e->Fd, at, SEEK_SET) < 0) return DAMJO_LOG_WRITE_FAILURE;
        const uint32_t s = DamJO_LogAllocFileStorage(e->Fd, uint32_t(p));
        if (s == 0) break;
        if (s != DAMJO_LOG_NO_SPACE) return DAMJO_LOG_WRITE_FAILURE;
        lockArea();
        const bool cushion = area()->CushionPresent != 0;
        unlockArea();
        if (!cushion) return DAMJO_LOG_NO_SPACE;
        DamJO_LogFreeCushion();
    }
    log->Preallocated = uint32_t(p) - total;
    return 0;
}

// Whether the bytes at expected hold a whole record (or switch) that follows prev.
bool wholeRecordAt(int fd, DamJO_LSN expected, DamJO_LSN prev, DamJO_RecordHeader *h) {
    if (!readAll(fd, expected.Offset, h, sizeof *h)) return false;
    if (!(h->Lsn == expected) || !(h->PrevLSN == prev)) return false;
    // A switch has no data and no trailer, and must lead to the start of the following extent.
    if (h->RecordType == DAMJO_REC_EXTENT_SWITCH)
        return h->DataLength == 0 && h->NextLSN == DamJO_LSN{expected.Extent + 1, 0} &&
               uint64_t(expected.Offset) + sizeof *h <= DAMJO_EXTENT_SIZE;
    // The length is checked before it is used for the record's end and for the place of the
    // trailer. A record at offset 1000 with 100 bytes of data must name 1100 + kOverhead as its
    // next LSN.
    if (h->RecordType > 65535 || h->DataLength > DAMJO_MAX_RECORD_TOTAL - kOverhead) return false;
    const uint64_t end = uint64_t(expected.Offset) + h->DataLength + kOverhead;
    if (end + kSwitchRoom > DAMJO_EXTENT_SIZE || !(h->NextLSN == DamJO_LSN{expected.Extent, uint32_t(end)}))
        return false;
    DamJO_LSN trailer;
    return readAll(fd, uint64_t(expected.Offset) + sizeof *h + h->DataLength, &trailer, sizeof trailer) &&
           trailer == expected;
}

} // namespace

namespace damjo_log {

// Every record is checked whole (its full LSN, its link to the one before, its length inside the extent,
// its trailer): records past a crash or a power loss may be missing or half there in any order, and the
// scan ends at the first that is not whole, with the records behind it never forced.
uint32_t recoverEnd(DamJO_LogDescriptor *log) {
    const DamJO_LSN last = log->Control.LastLSN;
    DamJO_ExtentDescriptor *e = nullptr;
    if (DamJO_LogPositionFilePointer(log, last, 0, 0, &e) != 0) return DAMJO_LOG_OPEN_FAILURE;
    DamJO_RecordHeader good;
    if (!readAll(e->Fd, last.Offset, &good, sizeof good)) return DAMJO_LOG_READ_FAILURE;
    if (!(good.Lsn == last)) return DAMJO_LOG_DATA_CORRUPTED;
    DamJO_RecordHeader dummy;
    // The record before the last one is not read, so its own PrevLSN is passed and the link test
    // holds by itself. The other tests still apply: this record must be whole, or the log counts
    // as corrupted.
    if (!wholeRecordAt(e->Fd, last, good.PrevLSN, &dummy)) return DAMJO_LOG_DATA_CORRUPTED;
    uint32_t found = 0;
    for (;;) {
        const DamJO_LSN expected = good.NextLSN;
        // With create at 0 an absent next extent ends the scan and is not made.
        if (DamJO_LogPositionFilePointer(log, expected, 0, 0, &e) != 0) break;
        DamJO_RecordHeader h;
        if (!wholeRecordAt(e->Fd, expected, good.Lsn, &h)) break;
        // Found unforced: the first commit makes it durable, in whichever extent it lies.
        if (area()->ReadOnly == 0) e->Dirty = 1;
        good = h;
        if (h.RecordType != DAMJO_REC_EXTENT_SWITCH) ++found;
    }
    // With a record at {1, 5000}, a switch at {1, 9000} and nothing whole in extent 2, the last
    // LSN becomes {1, 5000} and the next {1, 9000}. The next write then puts its record there, or
    // another switch if the record does not fit.
    if (good.RecordType == DAMJO_REC_EXTENT_SWITCH) { // nothing whole behind it: its place is reused
        log->Control.LastLSN = good.PrevLSN;
        log->Control.NextLSN = good.Lsn;
    } else {
        log->Control.LastLSN = good.Lsn;
        log->Control.NextLSN = good.NextLSN;
    }
    // Counts the records that may not be durable yet towards the next forced commit. With 3 found
    // the count is 4, and the sixth buffered write after the open is the one that forces.
    log->UnforcedCount += found + 1;
    return 0;
}

} // namespace damjo_log

// The unnamed argument is ignored; everything else goes to DamJO_LogWriteRecord as it is.
KOVA_EXPORT uint32_t DamJO_WriteLog(DamJO_LogHandle log, uint32_t numBuffers, const void *const *buffers,
                                    const uint32_t *lengths, uint32_t recordType, uint32_t,
                                    uint32_t writeMode, DamJO_LSN *lsn) {
    return DamJO_LogWriteRecord(log, numBuffers, buffers, lengths, recordType, writeMode, lsn);
}

// The order is: find the extent, switch if needed, reserve, write, commit, and only then move
// LastLSN and NextLSN past the record. A record that fails before that leaves NextLSN at its
// place, so the next one is written over it.
KOVA_EXPORT uint32_t DamJO_LogWriteRecord(DamJO_LogHandle log, uint32_t numBuffers,
                                          const void *const *buffers, const uint32_t *lengths,
                                          uint32_t recordType, uint32_t writeMode, DamJO_LSN *lsnOut) {
    DamJO_LogManagerArea *a = area();
    if (a->Initialised == 0) return DAMJO_LOG_NOT_INITIALISED;
    if (a->ReadOnly != 0) return DAMJO_LOG_READ_ONLY;
    if (numBuffers > DAMJO_MAX_BUFFERS) return DAMJO_LOG_TOO_MANY_BUFFERS;
    if (!validHandle(log)) return DAMJO_LOG_INVALID_HANDLE;
    if (!ownedHere(log)) return DAMJO_LOG_INVALID_PROCESS;
    if (recordType > 65535) return DAMJO_LOG_BAD_TYPE;
    if (writeMode != DAMJO_LOG_BUFFER && writeMode != DAMJO_LOG_FORCE) return DAMJO_LOG_BAD_MODE;
    LatchHold hold(log);
    // Summed in 64 bits, so that large lengths cannot wrap round to a small total and pass the
    // size test.
    uint64_t sum = 0;
    for (uint32_t i = 0; i < numBuffers; ++i)
        sum += lengths[i];
    if (sum + kOverhead > DAMJO_MAX_RECORD_TOTAL) return DAMJO_LOG_TOO_LARGE;
    const uint32_t total = uint32_t(sum) + kOverhead;
    DamJO_ControlRecord &c = log->Control;
    DamJO_ExtentDescriptor *e = nullptr;
    if (const uint32_t s = DamJO_LogPositionFilePointer(log, c.NextLSN, 0, 1, &e); s != 0) return s;
    // Taken before a switch changes LastLSN; it decides below whether the control record must be
    // flushed.
    const bool first = DamJO_LsnIsNull(c.LastLSN);
    if (uint64_t(c.NextLSN.Offset) + total + kSwitchRoom > DAMJO_EXTENT_SIZE) {
        DamJO_ExtentDescriptor *next = nullptr;
        const DamJO_LSN nextStart = {c.NextLSN.Extent + 1, 0};
        // The next extent is opened before the switch is written, so a failure to open it leaves
        // the current extent as it was.
        if (const uint32_t s = DamJO_LogPositionFilePointer(log, nextStart, 0, 1, &next); s != 0) return s;
        const DamJO_RecordHeader sw = {DAMJO_REC_EXTENT_SWITCH, c.NextLSN, c.LastLSN, nextStart, 0};
        const ssize_t n = pwrite(e->Fd, &sw, sizeof sw, c.NextLSN.Offset);
        afterWrite();
        if (n != ssize_t(sizeof sw)) {
            close(next->Fd);
            freeExtent(log, next);
            return DAMJO_LOG_WRITE_FAILURE;
        }
        // Marks the old extent for the next commit, so that the record forced in the new extent
        // does not follow a switch that was never flushed. LastLSN moves to the switch, which
        // makes it the PrevLSN of the coming record and keeps the chain whole for recoverEnd.
        e->Dirty = 1;
        c.LastLSN = c.NextLSN;
        c.NextLSN = nextStart;
        e = next;
        // The count belonged to the old extent; nothing is reserved in the new one.
        log->Preallocated = 0;
    }
    const DamJO_LSN lsn = c.NextLSN;
    const DamJO_RecordHeader header = {
        recordType, lsn, c.LastLSN, {lsn.Extent, lsn.Offset + total}, uint32_t(sum)};
    // Must come before the write: the reserve puts marker bytes into the very range the record is
    // about to fill.
    if (const uint32_t s = reserve(log, e, total); s != 0) return s;
    iovec v[DAMJO_MAX_BUFFERS + 2];
    int count = 0;
    v[count++] = {const_cast<DamJO_RecordHeader *>(&header), sizeof header};
    // Empty buffers get no entry, so their pointers are not used. The two extra places in the
    // array are for the header and the trailer.
    for (uint32_t i = 0; i < numBuffers; ++i)
        if (lengths[i] != 0) v[count++] = {const_cast<void *>(buffers[i]), lengths[i]};
    v[count++] = {const_cast<DamJO_LSN *>(&lsn), sizeof lsn};
    const ssize_t n = writevAt(e->Fd, lsn.Offset, v, count);
    afterWrite();
    if (n != ssize_t(total)) return DAMJO_LOG_INTERNAL_ERROR;
    e->Dirty = 1;
    // UnforcedCount does not include this record yet: at 9 this is the tenth and is forced.
    const bool force = log->UnforcedCount + 1 >= 10 || first || writeMode == DAMJO_LOG_FORCE;
    if (force) {
        // Commits before the control record is written, so that the latter does not name a record
        // still missing on disk.
        if (!commitDirty(log)) return DAMJO_LOG_FORCE_FAILURE;
        countStatistic(kStatForcedWrites);
    }
    c.LastLSN = lsn;
    c.NextLSN = header.NextLSN;
    ++log->UnforcedCount;
    if (force) {
        // A log's first record flushes the control record too: the open scans from its LastLSN, which a
        // log without records does not have.
        if (const uint32_t s = first ? writeControlDurably(log) : DamJO_LogWriteControlFile(log); s != 0)
            return s;
        log->UnforcedCount = 0;
        // An earlier shortage may have used up the cushion, so each force tries to bring it back.
        // The result is ignored because the record itself is already written and committed.
        lockArea();
        const bool cushion = a->CushionPresent != 0;
        unlockArea();
        if (!cushion) DamJO_LogRestoreCushion(0, KovaFT_As<void(uint32_t)>(log->SOSfunction));
    }
    if (lsnOut != nullptr) *lsnOut = lsn;
    return 0;
}

KOVA_EXPORT uint32_t DamJO_LogReadRecord(DamJO_LogHandle log, DamJO_LSN lsn, void *buffer, uint32_t size,
                                         uint32_t *length, uint32_t *recordType) {
    if (area()->Initialised == 0) return DAMJO_LOG_NOT_INITIALISED;
    if (!validHandle(log)) return DAMJO_LOG_INVALID_HANDLE;
    if (!ownedHere(log)) return DAMJO_LOG_INVALID_PROCESS;
    LatchHold hold(log);
    const DamJO_ControlRecord &c = log->Control;
    if (DamJO_LsnIsNull(c.LastLSN)) return DAMJO_LOG_INVALID_LSN;
    lsn = resolve(log, lsn);
    if (lsn < c.TailLSN || c.LastLSN < lsn) return DAMJO_LOG_INVALID_LSN;
    DamJO_ExtentDescriptor *e = nullptr;
    if (const uint32_t s = DamJO_LogPositionFilePointer(log, lsn, 0, 0, &e); s != 0) return s;
    DamJO_RecordHeader h;
    if (!readAll(e->Fd, lsn.Offset, &h, sizeof h)) return DAMJO_LOG_READ_FAILURE;
    // The header must carry the LSN asked for, which refuses an LSN that lies inside the valid
    // range but not at the start of a record. A switch is internal and is refused the same way.
    if (h.RecordType == DAMJO_REC_EXTENT_SWITCH || !(h.Lsn == lsn)) return DAMJO_LOG_INVALID_LSN;
    // Nothing is copied, but *length tells the caller how large a buffer to come back with.
    if (h.DataLength > size) {
        *length = h.DataLength;
        return DAMJO_LOG_TOO_LARGE;
    }
    DamJO_LSN trailer;
    const iovec v[2] = {{buffer, h.DataLength}, {&trailer, sizeof trailer}};
    // Data and trailer are read together, so the buffer is already overwritten when the trailer
    // turns out wrong.
    if (readvAt(e->Fd, uint64_t(lsn.Offset) + sizeof h, v, 2) != ssize_t(h.DataLength + sizeof trailer))
        return DAMJO_LOG_READ_FAILURE;
    if (!(trailer == lsn)) return DAMJO_LOG_DATA_CORRUPTED;
    *length = h.DataLength;
    if (recordType != nullptr) *recordType = h.RecordType;
    return 0;
}

// Makes the records up to lsn durable by flushing whole extents, so later records in the same
// extent are flushed too. An LSN before the tail or an empty log needs no work. UnforcedCount is
// left as it is.
KOVA_EXPORT uint32_t DamJO_LogCheckLSN(DamJO_LogHandle log, DamJO_LSN lsn) {
    DamJO_LogManagerArea *a = area();
    if (a->Initialised == 0) return DAMJO_LOG_NOT_INITIALISED;
    if (a->ReadOnly != 0) return DAMJO_LOG_READ_ONLY;
    if (!validHandle(log)) return DAMJO_LOG_INVALID_HANDLE;
    if (!ownedHere(log)) return DAMJO_LOG_INVALID_PROCESS;
    LatchHold hold(log);
    if (!validHandle(log)) return DAMJO_LOG_INVALID_HANDLE;
    const DamJO_ControlRecord &c = log->Control;
    lsn = resolve(log, lsn);
    if (DamJO_LsnIsNull(c.LastLSN) || lsn < c.TailLSN) return 0;
    // An LSN behind the last record counts as the last one. With the tail in extent 3, the last
    // record in 5 and lsn in 4, extents 3 and 4 are flushed and 5 stays dirty.
    const uint32_t top = c.LastLSN < lsn ? c.LastLSN.Extent : lsn.Extent;
    for (uint32_t n = c.TailLSN.Extent; n <= top; ++n) {
        DamJO_ExtentDescriptor *e = DamJO_LogLocateExtent(log, n);
        if (e == nullptr || e->Dirty == 0) continue;
        const int rc = fdatasync(e->Fd);
        afterWrite();
        if (rc != 0) return DAMJO_LOG_WRITE_FAILURE;
        e->Dirty = 0;
    }
    return 0;
}

KOVA_EXPORT uint32_t DamJO_LogWriteRestart(DamJO_LogHandle log, const void *data, uint32_t length) {
    DamJO_LogManagerArea *a = area();
    if (a->Initialised == 0) return DAMJO_LOG_NOT_INITIALISED;
    if (a->ReadOnly != 0) return DAMJO_LOG_READ_ONLY;
    if (!validHandle(log)) return DAMJO_LOG_INVALID_HANDLE;
    if (length > DAMJO_MAX_RESTART) return DAMJO_LOG_TOO_LARGE;
    if (!ownedHere(log)) return DAMJO_LOG_INVALID_PROCESS;
    LatchHold hold(log);
    if (!validHandle(log)) return DAMJO_LOG_INVALID_HANDLE;
    // Slots alternate: from 0 or 2 to slot 1, from 1 to slot 2. The current record is not touched,
    // so a crash during this write leaves it for the next open to find.
    const uint32_t target = log->RestartSlot == 1 ? 2 : 1;
    DamJO_RestartHeader h = {target == 1 ? 4096u : 8192u, length, {0, 0}};
    drav_Time now = {0, 0};
    drav_GetTime(&now);
    h.Stamp[0] = now.tv_sec;
    h.Stamp[1] = now.tv_usec;
    // The open takes the later stamp as current: a write within the clock's resolution of the one before
    // must still come out later.
    if (log->RestartSlot != 0) {
        DamJO_RestartHeader current;
        if (readAll(log->ControlFd, log->RestartSlot == 1 ? 4096 : 8192, &current, sizeof current) &&
            !(h.Stamp[0] > current.Stamp[0] ||
              (h.Stamp[0] == current.Stamp[0] && h.Stamp[1] > current.Stamp[1]))) {
            // If the current stamp is {100, 999999} and the clock gives the same or an earlier
            // time, the microseconds reach 1000000 and the stamp becomes {101, 0}.
            h.Stamp[0] = current.Stamp[0];
            h.Stamp[1] = current.Stamp[1] + 1;
            if (h.Stamp[1] >= 1000000) {
                ++h.Stamp[0];
                h.Stamp[1] = 0;
            }
        }
    }
    const iovec v[3] = {{&h, sizeof h}, {const_cast<void *>(data), length}, {&h, sizeof h}};
    const ssize_t n = writevAt(log->ControlFd, h.SlotOffset, v, 3);
    afterWrite();
    if (n != ssize_t(length + 2 * sizeof h)) return DAMJO_LOG_WRITE_FAILURE;
    const int synced = fdatasync(log->ControlFd);
    afterWrite();
    if (synced != 0) return DAMJO_LOG_WRITE_FAILURE;
    // The slot changes only after the flush. After a failure the next attempt goes to the same
    // target again and still spares the last good record.
    log->RestartSlot = target;
    log->RestartLength = length;
    return 0;
}

KOVA_EXPORT uint32_t DamJO_LogReadRestart(DamJO_LogHandle log, void *buffer, uint32_t size,
                                          uint32_t *length) {
    if (area()->Initialised == 0) return DAMJO_LOG_NOT_INITIALISED;
    if (!validHandle(log)) return DAMJO_LOG_INVALID_HANDLE;
    if (!ownedHere(log)) return DAMJO_LOG_INVALID_PROCESS;
    LatchHold hold(log);
    if (!validHandle(log)) return DAMJO_LOG_INVALID_HANDLE;
    // Also the answer after a restart record of length 0 was written.
    if (log->RestartLength == 0) return DAMJO_LOG_NO_RESTART;
    if (size < log->RestartLength) return DAMJO_LOG_TOO_LARGE;
    const uint32_t at = log->RestartSlot == 1 ? 4096 : 8192;
    DamJO_RestartHeader h, copy;
    const iovec v[3] = {{&h, sizeof h}, {buffer, log->RestartLength}, {&copy, sizeof copy}};
    if (readvAt(log->ControlFd, at, v, 3) != ssize_t(log->RestartLength + 2 * sizeof h))
        return DAMJO_LOG_READ_FAILURE;
    // The length must match the one remembered in the log's block, since it decided where the
    // second header was read from.
    if (h.SlotOffset != at || h.Length != log->RestartLength || std::memcmp(&h, &copy, sizeof h) != 0)
        return DAMJO_LOG_DATA_CORRUPTED;
    *length = log->RestartLength;
    return 0;
}
