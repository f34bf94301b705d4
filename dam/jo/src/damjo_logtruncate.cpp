// Log truncation (the tail moves forward by whole records, extent files below it go by whole extents) and
// the space cushion of the log directory, given up once when the disk fills and made again after the next
// forced write.
#include "dam/jo/src/damjo_logint.h"

#include "sup/er/super.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace damjo_log;

namespace {

// Runs under the log's latch, which DamJO_LogTruncate takes. An empty log accepts DAMJO_LSN_LAST
// as nothing to do and refuses every other position as too high.
uint32_t truncateHeld(DamJO_LogDescriptor *log, DamJO_LSN lsn, uint32_t mode) {
    DamJO_ControlRecord &c = log->Control;
    if (DamJO_LsnIsNull(c.LastLSN)) return lsn == DAMJO_LSN_LAST ? 0 : DAMJO_LOG_TAIL_TOO_HIGH;
    const bool whole = lsn == DAMJO_LSN_LAST || lsn == c.LastLSN;
    if (lsn == DAMJO_LSN_LAST) lsn = c.LastLSN;
    if (lsn == DAMJO_LSN_TAIL) lsn = c.TailLSN;
    if (lsn < c.TailLSN) return DAMJO_LOG_TAIL_TOO_LOW;
    if (c.LastLSN < lsn) return DAMJO_LOG_TAIL_TOO_HIGH;
    if (mode == DAMJO_TAIL_INCLUSIVE && lsn == c.TailLSN) return 0;
    DamJO_ExtentDescriptor *e = nullptr;
    if (const uint32_t s = DamJO_LogPositionFilePointer(log, lsn, 0, 0, &e); s != 0) return s;
    DamJO_RecordHeader h;
    if (!readAll(e->Fd, lsn.Offset, &h, sizeof h)) return DAMJO_LOG_READ_FAILURE;
    // The record must carry its own address, so a position inside a record is refused, and so is
    // an extent switch record, before the control record is touched.
    if (h.RecordType == DAMJO_REC_EXTENT_SWITCH || !(h.Lsn == lsn)) return DAMJO_LOG_INVALID_TAIL;
    DamJO_LSN newTail;
    uint32_t bound;
    if (mode == DAMJO_TAIL_INCLUSIVE) {
        newTail = lsn;
        // Extents below bound are removed. If the kept record sits at extent 5, offset 0 and its
        // predecessor is in extent 4, bound is 4 + 1 = 5 and extent 4 goes.
        bound = h.PrevLSN.Extent + (lsn.Offset == 0 ? 1 : 0);
    } else {
        newTail = h.NextLSN;
        // The discarded record's own extent stays, even when the next record starts a new one.
        bound = lsn.Extent;
    }
    // Saved before the tail moves, because the removal loop starts at the old tail's extent.
    const uint32_t oldTail = c.TailLSN.Extent;
    if (whole && mode == DAMJO_TAIL_NOT_INCLUSIVE) {
        // An emptied log's tail is where its next record goes: the discarded last record must not be
        // read again from the tail once new records follow.
        c.TailLSN = c.NextLSN;
        c.LastLSN = {0, 0};
    } else {
        c.TailLSN = newTail;
    }
    // The new tail is on disk before an extent below it goes.
    if (const uint32_t s = writeControlDurably(log); s != 0) return s;
    for (uint32_t n = oldTail; n < bound; ++n) {
        const std::string path = extentPath(log, n);
        // Looked up before the unlink so that an open descriptor is closed first; its slot is
        // freed only once the file is gone.
        DamJO_ExtentDescriptor *open = DamJO_LogLocateExtent(log, n);
        if (open != nullptr) {
            const int rc = close(open->Fd);
            if (rc != 0) {
                SupER_ServiceLog("Close failed on extent file <%s>, errno=<%d>, OS_RetCode=<%d>\n",
                                 path.c_str(), errno, rc);
                return DAMJO_LOG_CLOSE_FAILURE;
            }
        }
        const int rc = unlink(path.c_str());
        afterWrite();
        // A file that is already missing counts as removed. Any other failure ends the call with
        // the new tail already on disk.
        if (rc != 0 && errno != ENOENT) {
            SupER_ServiceLog("Unlink failed on extent file <%s>, errno=<%d>, OS_RetCode=<%d>\n", path.c_str(),
                             errno, rc);
            return DAMJO_LOG_CLOSE_FAILURE;
        }
        if (open != nullptr) freeExtent(log, open);
    }
    if (DamJO_LsnIsNull(c.LastLSN)) log->UnforcedCount = 10;
    countStatistic(kStatTruncations);
    return 0;
}

} // namespace

KOVA_EXPORT uint32_t DamJO_LogTruncate(DamJO_LogHandle log, DamJO_LSN lsn, uint32_t mode) {
    DamJO_LogManagerArea *a = area();
    if (a->Initialised == 0) return DAMJO_LOG_NOT_INITIALISED;
    if (a->ReadOnly != 0) return DAMJO_LOG_READ_ONLY;
    if (!validHandle(log)) return DAMJO_LOG_INVALID_HANDLE;
    if (!ownedHere(log)) return DAMJO_LOG_INVALID_PROCESS;
    SupPR_ThreadLatchSet(&log->Latch);
    // The first handle check ran without the latch, so its answer may be out of date by the time
    // the latch is held.
    const uint32_t rc = validHandle(log) ? truncateHeld(log, lsn, mode) : DAMJO_LOG_INVALID_HANDLE;
    SupPR_ThreadLatchUnset(&log->Latch);
    return rc;
}

KOVA_EXPORT void DamJO_LogFreeCushion(void) {
    DamJO_LogManagerArea *a = area();
    lockArea();
    if (a->CushionPresent != 0) {
        if (unlink(cushionPath().c_str()) == 0) countStatistic(kStatCushionRemovals);
        afterWrite();
        // Cleared even when the unlink fails, so further calls do nothing until
        // DamJO_LogRestoreCushion sets the flag again; only a successful unlink is counted.
        a->CushionPresent = 0;
    }
    unlockArea();
}

KOVA_EXPORT uint32_t DamJO_LogRestoreCushion(int32_t regionInitialisation, DamJO_SOSFunction sos) {
    DamJO_LogManagerArea *a = area();
    if (regionInitialisation == 0) lockArea();
    // Every return after the lock goes through here, so the area is unlocked on each path. A
    // failure calls sos while the lock is still held; during region initialisation there is
    // neither lock nor sos call.
    const auto done = [&](uint32_t rc) {
        if (rc != 0 && regionInitialisation == 0 && sos != nullptr) sos(1);
        if (regionInitialisation == 0) unlockArea();
        return rc;
    };
    if (a->CushionPresent != 0) return done(0);
    bool made = false;
    const int fd = openLogFile(cushionPath(), false, true, true, &made);
    if (fd < 0) return done(DAMJO_LOG_OPEN_FAILURE);
    struct stat st;
    // Only region initialisation takes over an existing file, and only at exactly the full size. A
    // shorter one left by an interrupted allocation is filled again from offset 0.
    if (regionInitialisation != 0 && !made && fstat(fd, &st) == 0 && st.st_size == DAMJO_CUSHION_SIZE) {
        close(fd);
        a->CushionPresent = 1;
        return done(0);
    }
    if (lseek(fd, 0, SEEK_SET) < 0 || DamJO_LogAllocFileStorage(fd, DAMJO_CUSHION_SIZE) != 0) {
        close(fd);
        return done(DAMJO_LOG_OPEN_FAILURE);
    }
    close(fd);
    // Only a newly made file adds a directory entry that has to reach the disk.
    if (made) syncDirectory();
    a->CushionPresent = 1;
    return done(0);
}
