// Where the log-file manager keeps its state: in a region, its section of the recovery-log area and blocks
// of the region pool under "QMV2404M"; in a program outside a region (the log reader), one process-memory
// area and blocks mapped below 4 GiB (the descriptors' links are 32-bit words). Also the file helpers.
#include "dam/jo/src/damjo_logint.h"

#include "kon/co/conco.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/os/supos_security.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace damjo_log {

// Gives the log manager one interface over two homes for its state and blocks, chosen afresh on
// each call by inRegion. The answer has to be the same for lockArea and its unlockArea, and for
// allocate and the release of that block, or the wrong lock or pool is used. The path helpers
// build names from the area's LogDirectory, so it must be filled in before files are opened. Reads
// and writes take explicit offsets and leave the file position alone.
void (*gAfterWrite)() = nullptr;

namespace {

constexpr size_t kPage = 4096;
DamJO_LogManagerArea *gProcessArea = nullptr;
std::mutex gProcessMutex;
// Freed blocks stay mapped and are used again: a handle the caller kept after its close then reads as
// invalid (its Self cleared) instead of faulting.
std::vector<void *> gFreePages;
std::mutex gFreePagesMutex;

bool inRegion() {
    return ConCO_RCAptr != nullptr;
}

// MAP_32BIT keeps the page reachable through a 32-bit link, and an anonymous mapping arrives
// zeroed.
void *lowPage() {
    void *p = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

uint8_t *recoveryArea() {
    return ConCO_RCAptr->DamJO_RCA;
}

} // namespace

DamJO_LogManagerArea *area() {
    if (inRegion()) return reinterpret_cast<DamJO_LogManagerArea *>(recoveryArea() + kManagerAt);
    static std::once_flag once;
    std::call_once(once, [] {
        if (gProcessArea == nullptr) gProcessArea = static_cast<DamJO_LogManagerArea *>(lowPage());
    });
    if (gProcessArea == nullptr) { // a program whose low memory is gone cannot keep logs
        SupER_ServiceLog("No process memory below 4 GiB for the log manager\n");
        std::abort();
    }
    return gProcessArea;
}

void resetProcessArea() {
    if (gProcessArea != nullptr) std::memset(static_cast<void *>(gProcessArea), 0, sizeof *gProcessArea);
}

void lockArea() {
    if (inRegion()) {
        DamJO_LogManagerArea *a = area();
        SupPR_MutexInitOnce(&a->Mutex, SUPPR_MUTEXTYPE_CRUCIAL, DamJO_LogManagerArea::MutexSignature);
        SupPR_MutexLockFP(&a->Mutex);
    } else {
        gProcessMutex.lock();
    }
}

void unlockArea() {
    if (inRegion())
        SupPR_MutexUnlockFP(&area()->Mutex);
    else
        gProcessMutex.unlock();
}

void *allocate(uint32_t size, const char *tag) {
    if (inRegion()) {
        void *p = nullptr;
        if (StoRE_RegionAllocate(size, tag, KOVA_COMP_JO, &p) != 0) return nullptr;
        return p;
    }
    if (size > kPage) return nullptr;
    void *p = nullptr;
    {
        std::lock_guard<std::mutex> hold(gFreePagesMutex);
        if (!gFreePages.empty()) {
            p = gFreePages.back();
            gFreePages.pop_back();
        }
    }
    // A reused page still holds its last owner's data and is cleared; a fresh mapping is zero
    // already.
    if (p != nullptr)
        std::memset(p, 0, kPage);
    else
        p = lowPage();
    // Copies exactly 8 bytes, so a tag needs at least that many.
    if (p != nullptr && tag != nullptr) std::memcpy(p, tag, 8);
    return p;
}

uint32_t release(void *block) {
    if (block == nullptr) return 0;
    if (inRegion()) return StoRE_RegionDeallocate(block, 0);
    // Self, the first word after the tag, is cleared by every owner before it frees a block.
    std::lock_guard<std::mutex> hold(gFreePagesMutex);
    gFreePages.push_back(block);
    return 0;
}

uint32_t processIdentity() {
    return uint32_t(getpid());
}

void countStatistic(uint32_t position) {
    if (!inRegion()) return;
    uint8_t *rca = recoveryArea();
    // Entries are 16 bytes with the counter in the last word: position 2 is at kStatisticsAt + 44.
    auto *value = reinterpret_cast<uint32_t *>(rca + kStatisticsAt + 16 * position + 12);
    auto *rsnMutex = reinterpret_cast<SupPR_Mutex *>(rca + kRsnMutexAt);
    if (rsnMutex->Type == 0) { // the recovery-log area is not laid out yet
        __atomic_add_fetch(value, 1, __ATOMIC_RELAXED);
        return;
    }
    SupPR_MutexLockFP(rsnMutex);
    ++*value;
    SupPR_MutexUnlockFP(rsnMutex);
}

std::string controlPath(const DamJO_LogDescriptor *log) {
    return std::string(area()->LogDirectory) + "/" + log->LogName + ".control";
}

std::string extentPath(const DamJO_LogDescriptor *log, uint32_t extent) {
    char number[16];
    // Eight upper-case hex digits: extent 26 becomes 0000001A.
    std::snprintf(number, sizeof number, "%08" PRIX32, extent);
    return std::string(area()->LogDirectory) + "/" + log->LogName + ".extent." + number;
}

std::string cushionPath() {
    return std::string(area()->LogDirectory) + "/cushion";
}

int openLogFile(const std::string &path, bool readOnly, bool create, bool writeThrough, bool *created) {
    *created = false;
    int flags = (readOnly ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_CLOEXEC | (writeThrough ? O_DSYNC : 0);
    int fd = -1;
    if (!readOnly && create) {
        // O_EXCL makes the create fail when the file exists, so *created is true just when this
        // call made it; EEXIST then falls through to a plain open of the existing file.
        fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0640);
        if (fd >= 0) {
            *created = true;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    fd = open(path.c_str(), flags);
    if (fd < 0) return -1;
    struct stat st;
    // The open descriptor is examined, not the path, so the file checked is the file used.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & S_IWOTH) != 0) {
        SupER_ServiceLog(
            "The log file %s is not a file of this user that only the region may write; it is not "
            "used\n",
            path.c_str());
        close(fd);
        // Set after close, which may change errno itself.
        errno = EACCES;
        return -1;
    }
    return fd;
}

bool ownDirectory(const char *path) {
    const bool ok = SupOS_CheckOwnDirectory(path, nullptr) == 0;
    if (!ok) SupER_ServiceLog("The log directory %s is not this user's, or others may write it\n", path);
    return ok;
}

// Syncing a file does not make its directory entry durable, so after a file is created or removed
// the directory needs its own fsync.
void syncDirectory() {
    const int fd = open(area()->LogDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

bool readAll(int fd, uint64_t at, void *into, size_t length) {
    auto *p = static_cast<uint8_t *>(into);
    while (length > 0) {
        const ssize_t n = pread(fd, p, length, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        // End of file counts as failure: 32 bytes wanted with 20 left gives 20, then 0, then
        // false, with the buffer partly filled.
        if (n <= 0) return false;
        p += n;
        at += uint64_t(n);
        length -= size_t(n);
    }
    return true;
}

// A short count is returned as it is, so the caller has to compare it with the total it asked for,
// as readNext does.
ssize_t readvAt(int fd, uint64_t at, const iovec *v, int count) {
    for (;;) {
        const ssize_t n = preadv(fd, v, count, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

ssize_t writevAt(int fd, uint64_t at, const iovec *v, int count) {
    for (;;) {
        const ssize_t n = pwritev(fd, v, count, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

bool validHandle(const DamJO_LogDescriptor *log) {
    // A live block's Self points at the block itself, and closing clears it. Outside a region,
    // testing a closed handle does not fault because release keeps the page mapped.
    return log != nullptr && log->Self.get() == log;
}

// File descriptor numbers mean something just in the process that opened them, so a log is usable
// there alone; a forked child has another pid and is refused.
bool ownedHere(const DamJO_LogDescriptor *log) {
    return log->OwnerProcess == processIdentity();
}

} // namespace damjo_log
