// The log files: the manager's start in a log directory, opening and closing a log (control file, extent
// files, restart-slot choice), extent descriptors and positioning, the control record, restart-slot checks,
// disk reservation, status texts and the dump of the manager's state.
#include "dam/jo/src/damjo_logint.h"

#include "base/functoken.h"
#include "inf/du/infdu.h"
#include "sup/er/super.h"
#include "sup/os/supos_security.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace damjo_log;

namespace {

// Step of DamJO_LogAllocFileStorage, which touches the first and last byte of each piece of this
// size.
constexpr uint32_t kPage = 4096;
// Indexed by slot number: entry 0 is where the control record lies, and the restart slots 1 and 2
// start at 4096 and 8192. DamJO_LogWriteRestart and DamJO_LogReadRestart spell the same offsets
// out as literals, so a change here has to be made there too.
constexpr uint32_t kSlotOffset[3] = {0, 4096, 8192};

// The region's own log files: "*.control", "*.extent.XXXXXXXX" and "cushion".
bool isLogFileName(const char *name) {
    // Something must stand before each suffix, hence the strict length tests: a bare ".control" is
    // no log file. "A.extent.0000001F" has 17 characters and passes, while lower-case hex digits
    // are refused. DamJO_LogClearDirectory deletes whatever this accepts, so widening a pattern
    // widens what a cold start removes.
    const size_t n = std::strlen(name);
    if (std::strcmp(name, "cushion") == 0) return true;
    if (n > 8 && std::strcmp(name + n - 8, ".control") == 0) return true;
    if (n <= 16 || std::memcmp(name + n - 16, ".extent.", 8) != 0) return false;
    for (size_t i = n - 8; i < n; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'A' && name[i] <= 'F'))) return false;
    return true;
}

// The tail is at least extent 1, offset 0, the next record does not lie before the tail, and the
// last one, if there is one, lies before the next. A control record of zeros fails at the first
// test, because its tail would be {0, 0}.
bool validTriple(const DamJO_ControlRecord &c) {
    const DamJO_LSN first = {1, 0};
    if (c.TailLSN < first || c.NextLSN < c.TailLSN) return false;
    return DamJO_LsnIsNull(c.LastLSN) || c.LastLSN < c.NextLSN;
}

// Puts the extent at the head of its bucket, so extents 1 and 17 share bucket 1. ExtentNumber must
// not change while the block is linked, because freeExtent works out the bucket from it again.
void linkExtent(DamJO_LogDescriptor *log, DamJO_ExtentDescriptor *e) {
    RegionPtr<DamJO_ExtentDescriptor> &head = log->Extents[e->ExtentNumber % 16];
    e->Next = head.get();
    e->Prev = nullptr;
    if (head.get() != nullptr) head->Prev = e;
    head = e;
}

// On null the file descriptor still belongs to the caller, who has to close it. Otherwise the
// block holds it from here on, and whoever frees the block closes it first.
DamJO_ExtentDescriptor *newExtent(DamJO_LogDescriptor *log, uint32_t number, int fd) {
    auto *e = static_cast<DamJO_ExtentDescriptor *>(allocate(sizeof(DamJO_ExtentDescriptor), "QMV24LED"));
    if (e == nullptr) return nullptr;
    e->Self = e;
    e->ExtentNumber = number;
    e->Fd = fd;
    e->Dirty = 0;
    linkExtent(log, e);
    return e;
}

// Closes and frees what an open made before it failed.
void dropOpenFiles(DamJO_LogDescriptor *log) {
    // The head is read again on each pass because freeExtent unlinks the block just handled.
    // Nothing is flushed, and the log's own block is left for the caller to release.
    for (auto &head : log->Extents)
        while (DamJO_ExtentDescriptor *e = head.get()) {
            close(e->Fd);
            freeExtent(log, e);
        }
    close(log->ControlFd);
}

// Sets RestartSlot and RestartLength from what the control file holds. A length of 0 means the
// slot has nothing to offer, so with both at 0 slot 0 is chosen and DamJO_LogReadRestart reports
// that there is no restart record.
uint32_t chooseRestartSlot(DamJO_LogDescriptor *log) {
    uint32_t length[3] = {};
    int32_t stamp[3][2] = {};
    for (uint32_t slot = 1; slot <= 2; ++slot)
        if (DamJO_LogCheckRestart(log->ControlFd, slot, &length[slot], stamp[slot]) != 0)
            return DAMJO_LOG_READ_FAILURE;
    // The valid slot with the later stamp, either one: a damaged slot 1 must not hide slot 2.
    const bool later2 =
        stamp[2][0] > stamp[1][0] || (stamp[2][0] == stamp[1][0] && stamp[2][1] > stamp[1][1]);
    // With stamps {100, 5} in slot 1 and {100, 7} in slot 2, slot 2 wins. If slot 2 has length 0,
    // slot 1 is taken whatever the stamps say, and equal stamps also go to slot 1.
    uint32_t slot = 0;
    if (length[1] != 0 && (length[2] == 0 || !later2)) slot = 1;
    if (length[2] != 0 && (length[1] == 0 || later2)) slot = 2;
    log->RestartSlot = slot;
    log->RestartLength = length[slot];
    return 0;
}

// A new log's control file: its control record first, so that a crash at any later point leaves a file
// that opens, then the reserve of the whole file.
uint32_t initialiseControlFile(DamJO_LogDescriptor *log, bool created) {
    const ssize_t n = pwrite(log->ControlFd, &log->Control, sizeof log->Control, 0);
    afterWrite();
    if (n != ssize_t(sizeof log->Control)) return DAMJO_LOG_WRITE_FAILURE;
    // The reserve begins at the file position, which pwrite does not move. Without this seek it
    // would begin at offset 0 and put its marker bytes over the control record just written.
    if (lseek(log->ControlFd, sizeof log->Control, SEEK_SET) < 0) return DAMJO_LOG_WRITE_FAILURE;
    if (DamJO_LogAllocFileStorage(log->ControlFd, DAMJO_CONTROL_SIZE - sizeof log->Control) != 0)
        return DAMJO_LOG_WRITE_FAILURE;
    if (fsync(log->ControlFd) != 0) return DAMJO_LOG_WRITE_FAILURE;
    if (created) syncDirectory();
    return 0;
}

// Opens the extents from the tail's through the last and next ones.
uint32_t openExtents(DamJO_LogDescriptor *log, bool readOnly) {
    const DamJO_ControlRecord &c = log->Control;
    // With the tail in extent 3, the last record in 4 and the next one at {5, 0}, extents 3 to 5
    // are tried and only 5 may be absent. The test for n != 0 ends the loop if the number wraps
    // after the highest extent. On a failure the extents opened so far stay linked, and the caller
    // drops them.
    const uint32_t top = c.LastLSN.Extent > c.NextLSN.Extent ? c.LastLSN.Extent : c.NextLSN.Extent;
    for (uint32_t n = c.TailLSN.Extent; n <= top && n != 0; ++n) {
        const std::string path = extentPath(log, n);
        bool created = false;
        // Buffered as a new extent is: a record waits for its force (or the tenth record) to be flushed.
        const int fd = openLogFile(path, readOnly, false, false, &created);
        if (fd < 0) {
            // Only the extent the next record opens may not exist yet.
            if (errno == ENOENT && n == c.NextLSN.Extent && n > c.LastLSN.Extent) continue;
            if (errno == ENOENT && !readOnly) {
                SupER_ServiceLog("The extent file %s of log %s is missing\n", path.c_str(), log->LogName);
                return DAMJO_LOG_DATA_CORRUPTED;
            }
            return DAMJO_LOG_OPEN_FAILURE;
        }
        DamJO_ExtentDescriptor *e = newExtent(log, n, fd);
        if (e == nullptr) {
            close(fd);
            return DAMJO_LOG_NO_MEMORY;
        }
        // What the previous owner left unforced in the cache is made durable by the first commit: a
        // forced record behind it would otherwise follow a gap after a power loss.
        e->Dirty = readOnly ? 0 : 1;
    }
    return 0;
}

} // namespace

namespace damjo_log {

// Does not close Fd: a caller that wants it closed does so before this call, since the number goes
// with the block. Self is cleared before the release so that a stale pointer no longer passes the
// test in DamJO_LogLocateExtent.
void freeExtent(DamJO_LogDescriptor *log, DamJO_ExtentDescriptor *e) {
    RegionPtr<DamJO_ExtentDescriptor> &head = log->Extents[e->ExtentNumber % 16];
    if (e->Prev.get() != nullptr)
        e->Prev->Next = e->Next.get();
    else if (head.get() == e)
        head = e->Next.get();
    if (e->Next.get() != nullptr) e->Next->Prev = e->Prev.get();
    e->Self = nullptr;
    release(e);
}

// DamJO_LogWriteControlFile alone leaves the record in the system's cache; the flush makes it last
// through a power loss.
uint32_t writeControlDurably(DamJO_LogDescriptor *log) {
    if (const uint32_t s = DamJO_LogWriteControlFile(log); s != 0) return s;
    const int rc = fdatasync(log->ControlFd);
    afterWrite();
    return rc == 0 ? 0 : DAMJO_LOG_WRITE_FAILURE;
}

// Goes in bucket order, not in LSN order, so the log can be relied on as durable only once this
// returns true. After a failure the extents already flushed are marked clean, and the failing one
// and those behind it stay dirty for the next commit.
bool commitDirty(DamJO_LogDescriptor *log) {
    for (auto &head : log->Extents)
        for (DamJO_ExtentDescriptor *e = head.get(); e != nullptr; e = e->Next.get()) {
            if (e->Dirty == 0) continue;
            const int rc = fdatasync(e->Fd);
            afterWrite();
            if (rc != 0) return false;
            e->Dirty = 0;
        }
    return true;
}

} // namespace damjo_log

KOVA_EXPORT uint32_t DamJO_LogInit(int32_t coldStart, int32_t readOnly, const char *directory) {
    DamJO_LogManagerArea *a = area();
    // Pairs with the release store at the end: a thread that sees 1 here also sees the directory
    // and the read-only flag set before it. The flag is tested again under the lock because
    // another thread may have finished the start in between.
    if (__atomic_load_n(&a->Initialised, __ATOMIC_ACQUIRE) != 0) return 0;
    lockArea();
    if (a->Initialised != 0) {
        unlockArea();
        return 0;
    }
    // The lambda gives each failure one way out through unlockArea. A failed start leaves
    // Initialised at 0, so it can be tried again.
    const uint32_t rc = [&]() -> uint32_t {
        // The length test comes before the copy, so the path and its terminator fit and snprintf
        // cannot cut the directory short.
        if (directory == nullptr || std::strlen(directory) >= sizeof a->LogDirectory)
            return DAMJO_LOG_FS_ACCESS;
        a->ReadOnly = readOnly != 0 ? 1 : 0;
        if (SupOS_CheckEffectiveRights(directory, readOnly != 0 ? 4 : 6) != 0) return DAMJO_LOG_FS_ACCESS;
        if (readOnly == 0 && !ownDirectory(directory)) return DAMJO_LOG_FS_ACCESS;
        std::snprintf(a->LogDirectory, sizeof a->LogDirectory, "%s", directory);
        // Clearing comes before the cushion is restored, because the clearing deletes a file named
        // "cushion" as well. A read-only start skips both and changes nothing in the directory.
        if (coldStart != 0 && readOnly == 0) {
            if (const uint32_t s = DamJO_LogClearDirectory(directory); s != 0) return s;
        }
        if (readOnly == 0 && DamJO_LogRestoreCushion(1, nullptr) != 0) return DAMJO_LOG_OPEN_FAILURE;
        return 0;
    }();
    if (rc == 0) __atomic_store_n(&a->Initialised, 1, __ATOMIC_RELEASE);
    unlockArea();
    return rc;
}

// Stops at the first file it cannot delete and leaves the rest. Deleting relative to the opened
// directory means a rename of the path during the walk cannot turn the deletions to another
// directory.
KOVA_EXPORT uint32_t DamJO_LogClearDirectory(const char *directory) {
    DIR *dir = opendir(directory);
    if (dir == nullptr) return DAMJO_LOG_FS_ACCESS;
    uint32_t rc = 0;
    while (const dirent *e = readdir(dir)) {
        // Passes over "." and ".." and any other name with a leading dot; DamJO_LogOpen refuses
        // such names for a log.
        if (e->d_name[0] == '.') continue;
        if (!isLogFileName(e->d_name)) {
            SupER_ServiceLog("The log directory %s holds %s, which is not a log file; it is kept\n",
                             directory, e->d_name);
            continue;
        }
        if (unlinkat(dirfd(dir), e->d_name, 0) != 0) {
            rc = DAMJO_LOG_FS_ACCESS;
            break;
        }
    }
    closedir(dir);
    return rc;
}

// Finds the log's state in stages: the control record, then the extents it names, the restart
// slot, and last the true end by recoverEnd. The caller gets the handle only when all of them have
// succeeded.
KOVA_EXPORT uint32_t DamJO_LogOpen(const char *name, DamJO_SOSFunction sos, int32_t *created,
                                   DamJO_LogHandle *handle) {
    DamJO_LogManagerArea *a = area();
    if (a->Initialised == 0) return DAMJO_LOG_NOT_INITIALISED;
    const bool readOnly = a->ReadOnly != 0;
    if (SupOS_CheckEffectiveRights(a->LogDirectory, readOnly ? 4 : 6) != 0) return DAMJO_LOG_FS_ACCESS;
    // A name is one file name of the directory.
    if (name == nullptr || name[0] == '\0' || name[0] == '.' || std::strchr(name, '/') != nullptr ||
        std::strlen(name) >= sizeof(DamJO_LogDescriptor::LogName))
        return DAMJO_LOG_OPEN_FAILURE;
    auto *log = static_cast<DamJO_LogDescriptor *>(allocate(sizeof(DamJO_LogDescriptor), "QMV24LFD"));
    if (log == nullptr) return DAMJO_LOG_NO_MEMORY;
    std::snprintf(log->LogName, sizeof log->LogName, "%s", name);
    bool made = false;
    // Not written through: a force flushes its records only (DamJO_LogWriteControlFile).
    log->ControlFd = openLogFile(controlPath(log), readOnly, true, false, &made);
    if (log->ControlFd < 0) {
        release(log);
        return DAMJO_LOG_OPEN_FAILURE;
    }
    log->Self = log;
    log->OwnerProcess = processIdentity();
    // Kept as a token; DamJO_LogWriteRecord turns it back into a function when it restores the
    // cushion.
    log->SOSfunction = KovaFT_TokenOf(sos);
    // For use only until the log is linked into OpenLogs. After that the block must be unlinked
    // before it is released, which is why the failure of recoverEnd below goes through
    // DamJO_LogRemoveFileDescriptor.
    const auto fail = [&](uint32_t status) {
        dropOpenFiles(log);
        log->Self = nullptr;
        release(log);
        return status;
    };
    ssize_t got = 0;
    // Only an interrupted read is repeated. A short read is a result of its own: the file has no
    // complete control record, as when it was made a moment ago.
    for (;;) {
        got = pread(log->ControlFd, &log->Control, sizeof log->Control, 0);
        if (got >= 0 || errno != EINTR) break;
    }
    if (got < 0) return fail(DAMJO_LOG_READ_FAILURE);
    bool fresh = got < ssize_t(sizeof log->Control) || !validTriple(log->Control);
    // A file shorter than the control record needs no such look, since the restart slots begin far
    // behind it.
    if (fresh && got == ssize_t(sizeof log->Control)) {
        // Words that are no control record are a create that did not finish, unless a restart record
        // says the log was in use.
        if (chooseRestartSlot(log) != 0) return fail(DAMJO_LOG_READ_FAILURE);
        if (log->RestartSlot != 0) return fail(DAMJO_LOG_DATA_CORRUPTED);
    }
    *created = fresh ? 1 : 0;
    if (fresh) {
        // Tail and next both stand at the start of extent 1 and the last LSN is null, which is how
        // an empty log looks. A read-only open keeps this in memory only and still reports the log
        // as created.
        log->Control = {{0, 0}, {1, 0}, {1, 0}};
        log->RestartLength = 0;
        log->RestartSlot = 0;
        // Makes the first write pass the count test in DamJO_LogWriteRecord, as 10 + 1 is not
        // below 10.
        log->UnforcedCount = 10;
        if (!readOnly && initialiseControlFile(log, made) != 0) {
            // The path is built before the block with the log's name is released. The file is
            // removed only if this open made it; one that was there before stays.
            const std::string path = controlPath(log);
            dropOpenFiles(log);
            if (made) unlink(path.c_str());
            log->Self = nullptr;
            release(log);
            return DAMJO_LOG_WRITE_FAILURE;
        }
    } else {
        if (const uint32_t s = openExtents(log, readOnly); s != 0) return fail(s);
        if (chooseRestartSlot(log) != 0) return fail(DAMJO_LOG_READ_FAILURE);
    }
    lockArea();
    log->Next = static_cast<DamJO_LogDescriptor *>(a->OpenLogs.get());
    log->Prev = nullptr;
    if (log->Next.get() != nullptr) log->Next->Prev = log;
    a->OpenLogs = log;
    unlockArea();
    // Without a last record there is nowhere to start a scan. The latch is not initialised yet at
    // this point, so recoverEnd runs without it and the removal is told that no latch is held.
    if (!DamJO_LsnIsNull(log->Control.LastLSN)) {
        if (const uint32_t s = recoverEnd(log); s != 0) {
            dropOpenFiles(log);
            DamJO_LogRemoveFileDescriptor(log, 0);
            return s;
        }
    }
    SupPR_ThreadLatchInit(&log->Latch, "QMV24L01");
    *handle = log;
    return 0;
}

KOVA_EXPORT uint32_t DamJO_LogClose(DamJO_LogHandle log) {
    DamJO_LogManagerArea *a = area();
    if (a->Initialised == 0) return DAMJO_LOG_NOT_INITIALISED;
    if (!validHandle(log)) return DAMJO_LOG_INVALID_HANDLE;
    if (!ownedHere(log)) return DAMJO_LOG_INVALID_PROCESS;
    // Waits for an operation in progress. Self is then cleared under the latch, so that an
    // operation which checks the handle again after its wait does not go on with a log being
    // closed.
    SupPR_ThreadLatchSet(&log->Latch);
    log->Self = nullptr;
    // The extents are flushed before the control record, so that the record on disk does not name
    // log records that could still be lost.
    for (auto &head : log->Extents)
        while (DamJO_ExtentDescriptor *e = head.get()) {
            if (e->Dirty != 0) {
                if (fdatasync(e->Fd) != 0) {
                    SupPR_ThreadLatchUnset(&log->Latch);
                    return DAMJO_LOG_WRITE_FAILURE;
                }
                e->Dirty = 0;
            }
            if (close(e->Fd) != 0) {
                SupPR_ThreadLatchUnset(&log->Latch);
                return DAMJO_LOG_CLOSE_FAILURE;
            }
            freeExtent(log, e);
        }
    // A force left the control record in the cache: a close flushes it.
    if (a->ReadOnly == 0) {
        if (const uint32_t s = writeControlDurably(log); s != 0) {
            SupPR_ThreadLatchUnset(&log->Latch);
            return s;
        }
    }
    if (close(log->ControlFd) != 0) {
        SupPR_ThreadLatchUnset(&log->Latch);
        return DAMJO_LOG_CLOSE_FAILURE;
    }
    // Hands over the held latch: the call unsets and terminates it before it frees the block that
    // contains it.
    return DamJO_LogRemoveFileDescriptor(log, 1);
}

// Takes back the blocks only: no owner check, no latch, no flush and no close of the descriptors.
// Records not yet committed are not made durable by it.
KOVA_EXPORT uint32_t DamJO_LogCleanUp(DamJO_LogHandle log) {
    if (area()->Initialised == 0) return DAMJO_LOG_NOT_INITIALISED;
    if (!validHandle(log)) return DAMJO_LOG_INVALID_HANDLE;
    log->Self = nullptr;
    for (auto &head : log->Extents)
        while (DamJO_ExtentDescriptor *e = head.get())
            freeExtent(log, e);
    DamJO_LogRemoveFileDescriptor(log, 0);
    return 0;
}

// Unlinks the log under the area's lock, since the list is shared by all open logs. The extents
// are not freed here, so callers empty the buckets first, and the block must not be touched
// afterwards. A log that is neither the head nor has a predecessor leaves the head as it is.
KOVA_EXPORT uint32_t DamJO_LogRemoveFileDescriptor(DamJO_LogHandle log, int32_t processOwnsLatch) {
    DamJO_LogManagerArea *a = area();
    lockArea();
    if (log->Prev.get() != nullptr)
        log->Prev->Next = log->Next.get();
    else if (a->OpenLogs.get() == log)
        a->OpenLogs = log->Next.get();
    if (log->Next.get() != nullptr) log->Next->Prev = log->Prev.get();
    unlockArea();
    log->Self = nullptr;
    if (processOwnsLatch != 0) {
        SupPR_ThreadLatchUnset(&log->Latch);
        SupPR_ThreadLatchTerminate(&log->Latch);
    }
    return release(log) != 0 ? DAMJO_LOG_CLOSE_FAILURE : 0;
}

// Looks only among the extents already open and never opens a file. DamJO_LogCheckLSN relies on
// this: an extent without a descriptor has no dirty mark to act on.
KOVA_EXPORT DamJO_ExtentDescriptor *DamJO_LogLocateExtent(DamJO_LogHandle log, uint32_t extent) {
    for (DamJO_ExtentDescriptor *e = log->Extents[extent % 16].get(); e != nullptr; e = e->Next.get())
        if (e->ExtentNumber == extent && e->Self.get() == e) return e;
    return nullptr;
}

// Returns the open descriptor of the LSN's extent, or opens the file and links a new one. With
// create at 0 an absent file gives DAMJO_LOG_INVALID_LSN, which recoverEnd takes as the end of the
// log. *out is set only on success.
KOVA_EXPORT uint32_t DamJO_LogPositionFilePointer(DamJO_LogHandle log, DamJO_LSN lsn, uint32_t extra,
                                                  int32_t create, DamJO_ExtentDescriptor **out) {
    DamJO_ExtentDescriptor *e = log->Extents[lsn.Extent % 16].get();
    while (e != nullptr && e->ExtentNumber != lsn.Extent)
        e = e->Next.get();
    bool made = false;
    if (e == nullptr) {
        const bool readOnly = area()->ReadOnly != 0;
        bool fileMade = false;
        const int fd = openLogFile(extentPath(log, lsn.Extent), readOnly, create != 0, false, &fileMade);
        if (fd < 0) return errno == ENOENT ? DAMJO_LOG_INVALID_LSN : DAMJO_LOG_OPEN_FAILURE;
        // The new name is made durable at once. A later flush of the extent covers its data, and a
        // forced record would be of no use in a file whose name was lost with the power.
        if (fileMade) {
            afterWrite();
            syncDirectory();
        }
        e = newExtent(log, lsn.Extent, fd);
        if (e == nullptr) {
            close(fd);
            return DAMJO_LOG_NO_MEMORY;
        }
        made = true;
    }
    // Every read and write of a record names its offset (pread, pwritev), so the file position is not
    // moved here; only an offset no file can have is refused.
    if (uint64_t(lsn.Offset) + extra > uint64_t(INT64_MAX)) {
        if (made) {
            close(e->Fd);
            freeExtent(log, e);
        }
        return DAMJO_LOG_READ_FAILURE;
    }
    *out = e;
    return 0;
}

// Does not flush. A stale control record on disk only makes recoverEnd scan further, because it
// follows the records from whatever LastLSN it finds.
KOVA_EXPORT uint32_t DamJO_LogWriteControlFile(DamJO_LogHandle log) {
    const ssize_t n = pwrite(log->ControlFd, &log->Control, sizeof log->Control, 0);
    afterWrite();
    return n == ssize_t(sizeof log->Control) ? 0 : DAMJO_LOG_WRITE_FAILURE;
}

// A slot that is empty, torn or foreign is no error: the length stays 0 and the status is 0. Only
// a failed read of the first header is reported. A whole record of length 0 looks the same as
// none.
KOVA_EXPORT uint32_t DamJO_LogCheckRestart(int fd, uint32_t slot, uint32_t *length, int32_t stamp[2]) {
    *length = 0;
    stamp[0] = stamp[1] = 0;
    const uint32_t at = slot == 1 ? kSlotOffset[1] : kSlotOffset[2];
    DamJO_RestartHeader h, copy;
    const ssize_t n = pread(fd, &h, sizeof h, at);
    if (n < 0) return DAMJO_LOG_READ_FAILURE;
    // The length is bounded before it is used to find the second header, which lies right behind
    // the data. For slot 1 with 100 bytes that is 4096 + sizeof h + 100. Both headers come from
    // one write, so a difference shows that the write did not reach its end.
    if (n < ssize_t(sizeof h) || h.SlotOffset != at || h.Length > DAMJO_MAX_RESTART) return 0;
    if (!readAll(fd, uint64_t(at) + sizeof h + h.Length, &copy, sizeof copy)) return 0;
    if (std::memcmp(&h, &copy, sizeof h) != 0) return 0;
    *length = h.Length;
    stamp[0] = h.Stamp[0];
    stamp[1] = h.Stamp[1];
    return 0;
}

// Reserves size bytes from the current file position, which callers set with lseek first. It
// overwrites bytes in that range, so it may only run where no record stands yet.
KOVA_EXPORT uint32_t DamJO_LogAllocFileStorage(int fd, uint32_t size) {
    if (size == 0) return 0;
    const off_t start = lseek(fd, 0, SEEK_CUR);
    if (start < 0) return DAMJO_LOG_WRITE_FAILURE;
    static const uint8_t kFirst = 0x01, kLast = 0xFF;
    const auto touch = [fd](const uint8_t *byte, uint64_t at) -> uint32_t {
        ssize_t n;
        do
            n = pwrite(fd, byte, 1, off_t(at));
        while (n < 0 && errno == EINTR);
        afterWrite();
        if (n == 1) return 0;
        // A full disk and an exhausted quota are told apart from other failures because reserve
        // answers them by giving up the cushion.
        return n < 0 && (errno == ENOSPC || errno == EDQUOT) ? DAMJO_LOG_NO_SPACE : DAMJO_LOG_WRITE_FAILURE;
    };
    for (uint32_t done = 0; done < size;) {
        // From position 100 with size 5000, the bytes touched are 100 and 4195, then 4196 and
        // 5099. The start need not lie on a page boundary, so one piece can reach into two pages;
        // touching both ends covers both, and the last touch extends the file to its full size.
        const uint32_t piece = size - done >= kPage ? kPage : size - done;
        const uint64_t at = uint64_t(start) + done;
        if (const uint32_t s = touch(&kFirst, at); s != 0) return s;
        if (piece > 1) {
            if (const uint32_t s = touch(&kLast, at + piece - 1); s != 0) return s;
        }
        done += piece;
    }
    return 0;
}

KOVA_EXPORT uint32_t DamJO_LogFreeFileStorage(DamJO_LogHandle log, DamJO_LSN lsn) {
    if (lsn.Offset == 0) return 0;
    DamJO_ExtentDescriptor *e = nullptr;
    // The status can be ignored because e stays null whenever the call fails, and the extent is
    // not created if it is absent.
    DamJO_LogPositionFilePointer(log, {lsn.Extent, 0}, 0, 0, &e);
    if (e == nullptr) return DAMJO_LOG_INTERNAL_ERROR;
    if (lsn.Offset == 0xFFFFFFFFu) return DAMJO_LOG_WRITE_FAILURE;
    return fdatasync(e->Fd) == 0 ? 0 : DAMJO_LOG_WRITE_FAILURE;
}

// The status is the index, so the texts must stay in the order of the status values and a new
// status needs its text at its own place. With 27 texts, 27 and above get the last message.
KOVA_EXPORT const char *DamJO_LogStatusToString(uint32_t status) {
    static const char *const kTexts[] = {
        "LOG-000: Operation successful",
        "LOG-001: Log not initialised",
        "LOG-002: Open failure",
        "LOG-003: Read failure",
        "LOG-004: Data corrupted",
        "LOG-005: Invalid file descriptor",
        "LOG-006: Lock failure",
        "LOG-007: Write failure",
        "LOG-008: Close failure",
        "LOG-009: Too many input buffers",
        "LOG-010: Record too large",
        "LOG-011: No space in filesystem",
        "LOG-012: Insufficient memory",
        "LOG-013: Force failure",
        "LOG-014: Invalid LSN value",
        "LOG-015: New tail LSN too high",
        "LOG-016: New tail LSN too low",
        "LOG-017: Invalid tail LSN value",
        "LOG-018: Internal error",
        "LOG-019: No restart record present",
        "LOG-020: Invalid cursor value",
        "LOG-021: End of cursor reached",
        "LOG-022: Filesystem access failure",
        "LOG-023: Invalid process",
        "LOG-024: Log is read only",
        "LOG-025: Invalid record type specified",
        "LOG-026: Invalid write mode specified",
    };
    return status < sizeof kTexts / sizeof kTexts[0] ? kTexts[status] : "LOG-027: Invalid status specified";
}

// Writes the area, then each open log followed by its extents and its cursors, then a closing
// entry, and stops at the first write that fails. It takes neither the area's lock nor a latch, so
// no holder of either keeps it waiting.
KOVA_EXPORT uint32_t DamJO_LogDump(void) {
    DamJO_LogManagerArea *a = area();
    if (const uint32_t rc = InfDU_Write(a->Initialised != 0 ? 2591 : 2590, a->Initialised != 0 ? a : nullptr,
                                        a->Initialised != 0 ? sizeof *a : 0);
        rc != 0)
        return rc;
    for (auto *log = static_cast<DamJO_LogDescriptor *>(a->OpenLogs.get()); log != nullptr;
         log = log->Next.get()) {
        if (const uint32_t rc = InfDU_Write(2588, log, sizeof *log); rc != 0) return rc;
        for (const auto &head : log->Extents)
            for (DamJO_ExtentDescriptor *e = head.get(); e != nullptr; e = e->Next.get())
                if (const uint32_t rc = InfDU_Write(2592, e, sizeof *e); rc != 0) return rc;
        for (DamJO_LogCursor *c = log->Cursors.get(); c != nullptr; c = c->Next.get())
            if (const uint32_t rc = InfDU_Write(2593, c, sizeof *c); rc != 0) return rc;
    }
    return InfDU_Write(2589, nullptr, 0);
}
