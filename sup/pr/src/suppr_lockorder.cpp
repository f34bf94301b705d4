// The lock order a process takes, recorded for the lock check (suppr_lockorder.h). Everything here runs
// inside a lock or an unlock, perhaps in a signal handler's abend path: no allocation, no lock of its own,
// plain system calls to write.
#include "sup/pr/src/suppr_lockorder.h"
#include "sup/pr/src/suppr_held.h"

#ifdef KOVA_CONTRACTS

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Named for the file: the module's sources are built as one.
namespace suppr_lockorder {

constexpr int kSeenSlots = 4096; // pairs a process has written, by hash
constexpr size_t kDirMax = 200;

// The directory named by KOVA_LOCK_ORDER_DIR, read at a process's first lock; empty: no record. No guarded
// static: a lock may be the first thing a forked child does while another thread of its parent was inside
// the guard. Threads that read it at once read the same text.
char dirText[kDirMax + 1];
std::atomic<int> dirRead{0}; // 0 not yet, 1 read
const char *orderDir() {
    if (dirRead.load(std::memory_order_acquire) == 0) {
        const char *d = std::getenv("KOVA_LOCK_ORDER_DIR");
        if (d != nullptr && std::strlen(d) <= kDirMax && dirText[0] == '\0') std::strcpy(dirText, d);
        dirRead.store(1, std::memory_order_release);
    }
    return dirText;
}

std::atomic<uint64_t> seen[kSeenSlots];
std::atomic<pid_t> namedBy{0}; // the process that wrote its program's name in its file

// The signature's text: its 8 characters up to the first NUL.
size_t signatureOf(const SupPR_Mutex *m, char *out) {
    size_t n = 0;
    while (n < sizeof m->Signature && m->Signature[n] != '\0') {
        out[n] = m->Signature[n];
        ++n;
    }
    return n;
}

// Whether the pair is new to this process (then it is marked written).
bool firstTime(const char *line, size_t length) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < length; ++i)
        h = (h ^ uint8_t(line[i])) * 1099511628211ull;
    h |= 1; // 0 marks a free slot
    for (int i = 0; i < kSeenSlots; ++i) {
        std::atomic<uint64_t> &slot = seen[(h + uint64_t(i)) % kSeenSlots];
        uint64_t v = slot.load(std::memory_order_relaxed);
        if (v == 0 && slot.compare_exchange_strong(v, h, std::memory_order_relaxed)) return true;
        if (v == h) return false;
    }
    return true; // the table is full: written again rather than lost
}

void append(const char *dir, const char *line, size_t length) {
    char path[kDirMax + 40];
    char digits[16];
    int n = 0;
    for (unsigned long pid = static_cast<unsigned long>(getpid()); n == 0 || pid != 0; pid /= 10)
        digits[n++] = char('0' + pid % 10);
    size_t at = std::strlen(dir);
    std::memcpy(path, dir, at);
    std::memcpy(path + at, "/lockorder.", 11);
    at += 11;
    while (n > 0)
        path[at++] = digits[--n];
    path[at] = '\0';
    const int saved = errno;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
            // The file's first line names the program, for the reader of a pair the table does not allow.
            pid_t named = namedBy.load();
            if (named != getpid() && namedBy.compare_exchange_strong(named, getpid())) {
                char name[40] = "# ";
                size_t used = 2;
                const int comm = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
                if (comm >= 0) {
                    const ssize_t n = read(comm, name + 2, sizeof name - 3);
                    close(comm);
                    if (n > 0) used += size_t(n);
                }
                if (name[used - 1] != '\n') name[used++] = '\n';
                ssize_t ignored = write(fd, name, used);
                (void)ignored;
            }
            ssize_t ignored = write(fd, line, length);
            (void)ignored;
        }
        close(fd);
    }
    errno = saved;
}

void taking(const SupPR_Mutex *mutex) {
    if (mutex == nullptr) return;
    const char *dir = orderDir();
    if (dir[0] == '\0') return;
    const SupPR_Mutex *innermost = suppr::InnermostHeld();
    if (innermost == nullptr) return;
    char line[2 * sizeof mutex->Signature + 2];
    size_t n = signatureOf(innermost, line);
    line[n++] = ' ';
    n += signatureOf(mutex, line + n);
    line[n++] = '\n';
    if (firstTime(line, n)) append(dir, line, n);
}

} // namespace suppr_lockorder

void suppr::NoteTaking(const SupPR_Mutex *mutex) {
    suppr_lockorder::taking(mutex);
}

#endif
