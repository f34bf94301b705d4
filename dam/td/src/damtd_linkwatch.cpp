// The process's watch of the links of the queue files it keeps open from task to task: an inotify instance
// whose readiness an io_uring poll posts into memory the kernel shares with the process, so that a record's
// write learns without a system call whether a watched file may have been removed since its last check.
#include "dam/td/src/damtd_int.h"

#include "sup/os/supos_sysinfo.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/io_uring.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A link removed (the link count is an attribute), the file gone or renamed.
constexpr uint32_t kChanges = IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

struct Watch {
    uint32_t Owner = 0; // the process that made it; a forked child keeps none
    bool Kept = false;
    int Ring = -1, Notices = -1;
    void *Rings = MAP_FAILED, *Entries = MAP_FAILED;
    size_t RingsSize = 0, EntriesSize = 0;
    unsigned *SqTail = nullptr, *SqMask = nullptr, *SqArray = nullptr, *CqHead = nullptr, *CqTail = nullptr;
    io_uring_sqe *Sqes = nullptr;
    uint64_t Stamp = 1;
};
Watch watch;

void drop() {
    if (watch.Rings != MAP_FAILED) munmap(watch.Rings, watch.RingsSize);
    if (watch.Entries != MAP_FAILED) munmap(watch.Entries, watch.EntriesSize);
    if (watch.Ring >= 0) close(watch.Ring);
    if (watch.Notices >= 0) close(watch.Notices);
    watch.Rings = watch.Entries = MAP_FAILED;
    watch.Ring = watch.Notices = -1;
    watch.Kept = false;
}

// One poll of the notices' descriptor asked of the ring: false when it cannot be.
bool armPoll() {
    const unsigned tail = *watch.SqTail;
    io_uring_sqe *sqe = &watch.Sqes[0];
    std::memset(sqe, 0, sizeof *sqe);
    sqe->opcode = IORING_OP_POLL_ADD;
    sqe->fd = watch.Notices;
    sqe->poll32_events = POLLIN;
    watch.SqArray[tail & *watch.SqMask] = 0;
    std::atomic_ref<unsigned>(*watch.SqTail).store(tail + 1, std::memory_order_release);
    for (;;) {
        const long taken = syscall(__NR_io_uring_enter, watch.Ring, 1, 0, 0, nullptr, 0);
        if (taken == 1) return true;
        if (taken < 0 && errno == EINTR) continue;
        return false;
    }
}

bool setUp() {
    io_uring_params p{};
    watch.Ring = int(syscall(__NR_io_uring_setup, 2, &p));
    if (watch.Ring < 0 || (p.features & IORING_FEAT_SINGLE_MMAP) == 0) return false;
    const size_t sq = p.sq_off.array + p.sq_entries * sizeof(unsigned);
    const size_t cq = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
    watch.RingsSize = sq > cq ? sq : cq;
    watch.Rings = mmap(nullptr, watch.RingsSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                       watch.Ring, IORING_OFF_SQ_RING);
    watch.EntriesSize = p.sq_entries * sizeof(io_uring_sqe);
    watch.Entries = mmap(nullptr, watch.EntriesSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                         watch.Ring, IORING_OFF_SQES);
    if (watch.Rings == MAP_FAILED || watch.Entries == MAP_FAILED) return false;
    char *rings = static_cast<char *>(watch.Rings);
    watch.SqTail = reinterpret_cast<unsigned *>(rings + p.sq_off.tail);
    watch.SqMask = reinterpret_cast<unsigned *>(rings + p.sq_off.ring_mask);
    watch.SqArray = reinterpret_cast<unsigned *>(rings + p.sq_off.array);
    watch.CqHead = reinterpret_cast<unsigned *>(rings + p.cq_off.head);
    watch.CqTail = reinterpret_cast<unsigned *>(rings + p.cq_off.tail);
    watch.Sqes = static_cast<io_uring_sqe *>(watch.Entries);
    watch.Notices = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return watch.Notices >= 0 && armPoll();
}

// Whether the watch is kept by this process, made on first use.
bool kept() {
    const uint32_t self = SupOS_ProcessId();
    if (watch.Owner == self) return watch.Kept;
    // A forked child's copies of its parent's are closed: the parent's polls stay the parent's.
    drop();
    watch.Owner = self;
    ++watch.Stamp;
    watch.Kept = setUp();
    if (!watch.Kept) drop();
    return watch.Kept;
}

} // namespace

namespace damtd {

uint64_t linkWatchStamp() {
    if (!kept()) return 0;
    const unsigned tail = std::atomic_ref<unsigned>(*watch.CqTail).load(std::memory_order_acquire);
    if (tail == *watch.CqHead) return watch.Stamp;
    // The poll ended (a notice came, or the thread that asked for it ended): the notices read and let be,
    // the stamp moved on, and the poll asked again.
    std::atomic_ref<unsigned>(*watch.CqHead).store(tail, std::memory_order_release);
    ++watch.Stamp;
    alignas(inotify_event) char buffer[4096];
    while (read(watch.Notices, buffer, sizeof buffer) > 0 || errno == EINTR) {
    }
    if (!armPoll()) drop();
    return watch.Kept ? watch.Stamp : 0;
}

int linkWatchAdd(int descriptor) {
    if (!kept()) return -1;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor);
    return inotify_add_watch(watch.Notices, path, kChanges);
}

void linkWatchRemove(int watched) {
    if (watched >= 0 && kept()) inotify_rm_watch(watch.Notices, watched);
}

} // namespace damtd
