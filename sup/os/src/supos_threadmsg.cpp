// Thread mailboxes: Unix datagram sockets, one per receiving thread, in the region's mailbox directory
// "<region directory>/mailboxes" (0700, the region user's own), named from the kernel thread id, which is
// unique across the machine's live threads. Sockets there are out of other users' reach: they can neither
// bind a name before a responder starts nor fill a mailbox (abstract names would be public and free to
// take). Paths go through "/proc/self/fd/<n>/" of the opened directory, so a long region directory still
// fits a socket address. Every post is one 20-byte datagram sent without blocking from a process-wide
// unbound socket; the kernel attaches the sender's credentials (SO_PASSCRED on the receiver), and the
// receiver keeps only those of its own user or root.
#include "sup/os/supos_threadmsg.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_names.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr size_t WIRE_SIZE = 20;
constexpr int FULL_RETRIES = 20; // a full mailbox is tried again this many times, 1 ms apart
constexpr int MAX_PASSED_FDS = 16;

// The calling thread's mailbox; closed and its socket file removed when the thread ends, so its name goes
// with it. directory is the mailbox directory it was made in (a descriptor of its own).
struct Mailbox {
    int fd = -1;
    int directory = -1;
    char name[32] = "";
    bool dropReported = false;
    ~Mailbox() { close(); }
    void close() {
        if (directory >= 0) {
            unlinkat(directory, name, 0);
            ::close(directory);
        }
        if (fd >= 0) ::close(fd);
        fd = directory = -1;
        dropReported = false;
    }
};
thread_local Mailbox mailbox;

std::atomic<int> senderFd{-1};

void setError(int32_t *error, int value) {
    if (error != nullptr) *error = value;
}

// The mailbox directory of the region this process names now: opened once per region directory and kept.
struct Directory {
    std::mutex lock;
    std::string path; // the region directory it belongs to
    int fd = -1;      // O_PATH descriptor of "<path>/mailboxes"
};
Directory &directory() {
    static auto *d = new Directory; // never destroyed: mailboxes of other threads may outlive statics
    return *d;
}

// Opens (making it when missing) the mailbox directory of regionDir: a real directory of this process's
// user with no rights for anyone else. -1 with errno otherwise (EACCES: another user's, or open to others;
// said on the service log).
int openDirectory(const std::string &regionDir) {
    const std::string path = regionDir + "/mailboxes";
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    const int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    int error = fstat(fd, &st) != 0 ? errno : 0;
    if (error == 0 && (st.st_uid != geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)) {
        SupER_ServiceLogSafe("The mailbox directory %s belongs to user %u with rights %04o; only one of this "
                             "process's user with no rights for others is used\n",
                             path.c_str(), unsigned(st.st_uid), unsigned(st.st_mode & 07777));
        error = EACCES;
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The descriptor number of this process's mailbox directory for its region now; -1 with errno set
// (EINVAL: the process has no region directory).
int directoryFd() {
    const char *regionDir = SupPR_GetNames(SUPPR_NAME_REGION_DIR);
    if (regionDir == nullptr || regionDir[0] == '\0') return errno = EINVAL, -1;
    Directory &d = directory();
    std::lock_guard<std::mutex> guard(d.lock);
    if (d.fd >= 0 && d.path == regionDir) return d.fd;
    const int fd = openDirectory(regionDir);
    if (fd < 0) return -1;
    if (d.fd >= 0) ::close(d.fd);
    d.fd = fd;
    d.path = regionDir;
    return fd;
}

// Appends text to the string at *at, which ends at end; false when it does not fit.
bool append(char **at, char *end, std::string_view text) {
    if (text.size() > size_t(end - *at)) return false;
    std::memcpy(*at, text.data(), text.size());
    *at += text.size();
    return true;
}

template <typename N> bool appendNumber(char **at, char *end, N number) {
    const std::to_chars_result r = std::to_chars(*at, end, number);
    if (r.ec != std::errc()) return false;
    *at = r.ptr;
    return true;
}

// "tmq.<thread>" at *at; false when it does not fit. Every post forms it: no formatter (two snprintf calls
// were most of a post's instructions).
bool appendMailboxName(char **at, char *end, uint32_t thread) {
    return append(at, end, "tmq.") && appendNumber(at, end, thread);
}

void mailboxName(uint32_t thread, char (&name)[32]) {
    char *at = name;
    appendMailboxName(&at, name + sizeof name - 1, thread); // always fits: 4 + 10 digits
    *at = '\0';
}

// The mailbox address of thread in this process's region, through the directory descriptor dirFd.
void mailboxAddress(int dirFd, uint32_t thread, sockaddr_un *address, socklen_t *length) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    char *at = address->sun_path;
    char *end = address->sun_path + sizeof address->sun_path - 1; // room for the NUL the memset left
    const bool fits = append(&at, end, "/proc/self/fd/") && appendNumber(&at, end, dirFd) &&
                      append(&at, end, "/") && appendMailboxName(&at, end, thread);
    if (!fits) at = end; // cannot happen: at most 14 + 11 + 1 + 14 of 108 bytes
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size_t(at - address->sun_path) + 1);
}

// The region part of a post or create: the directory descriptor, or the result to give back.
uint32_t regionDirectory(int *dirFd, int32_t *error) {
    const char *region = SupPR_GetNames(SUPPR_NAME_REGION);
    if (region == nullptr || region[0] == '\0') return SUPOS_THREADMSG_NO_REGION;
    *dirFd = directoryFd();
    if (*dirFd >= 0) return 0;
    setError(error, errno);
    return errno == EINVAL ? SUPOS_THREADMSG_NO_REGION : SUPOS_THREADMSG_FAILED;
}

// The process's sending socket, made on first use; -1 (errno set) when it cannot be made.
int sender() {
    int fd = senderFd.load(std::memory_order_acquire);
    if (fd >= 0) return fd;
    int made = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (made < 0) return -1;
    if (!senderFd.compare_exchange_strong(fd, made, std::memory_order_acq_rel)) {
        ::close(made); // another thread made one first
        return fd;
    }
    return made;
}

void encode(unsigned char *wire, uint32_t message, uint64_t wparam, uint64_t lparam) {
    for (int i = 0; i < 4; ++i)
        wire[i] = static_cast<unsigned char>(message >> (8 * i));
    for (int i = 0; i < 8; ++i)
        wire[4 + i] = static_cast<unsigned char>(wparam >> (8 * i));
    for (int i = 0; i < 8; ++i)
        wire[12 + i] = static_cast<unsigned char>(lparam >> (8 * i));
}

void decode(const unsigned char *wire, SupOS_ThreadMessage *out) {
    out->Message = 0;
    out->WParam = 0;
    out->LParam = 0;
    for (int i = 0; i < 4; ++i)
        out->Message |= uint32_t(wire[i]) << (8 * i);
    for (int i = 0; i < 8; ++i)
        out->WParam |= uint64_t(wire[4 + i]) << (8 * i);
    for (int i = 0; i < 8; ++i)
        out->LParam |= uint64_t(wire[12 + i]) << (8 * i);
}

void sleepMillisecond() {
    const timespec t = {0, 1000000};
    nanosleep(&t, nullptr);
}

// Walks the received control messages: closes any descriptors a sender passed (they must not pile up in
// this process) and reports the sender's user id. False when the datagram came without credentials.
bool senderOf(msghdr *header, uid_t *uid) {
    bool known = false;
    for (cmsghdr *c = CMSG_FIRSTHDR(header); c != nullptr; c = CMSG_NXTHDR(header, c)) {
        if (c->cmsg_level != SOL_SOCKET) continue;
        if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred cred;
            std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
            *uid = cred.uid;
            known = true;
        } else if (c->cmsg_type == SCM_RIGHTS) {
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                ::close(fd);
            }
        }
    }
    return known;
}

bool userAllowed(uid_t uid) {
    return uid == 0 || uid == getuid() || uid == geteuid();
}

} // namespace

uint32_t SupOS_ThreadMsgCreate(int32_t *error) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", static_cast<void *>(error));
    setError(error, 0);
    if (mailbox.fd >= 0) INFTR_RETURN_RC(0);
    int dirFd = -1;
    if (const uint32_t rc = regionDirectory(&dirFd, error); rc != 0) INFTR_RETURN_RC(rc);
    const uint32_t self = static_cast<uint32_t>(gettid());
    sockaddr_un address;
    socklen_t length;
    mailboxAddress(dirFd, self, &address, &length);
    char name[32];
    mailboxName(self, name);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int own = fd >= 0 ? fcntl(dirFd, F_DUPFD_CLOEXEC, 0) : -1;
    const int on = 1;
    bool bound = own >= 0 && setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0 &&
                 bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0;
    // Only this user can make files in the directory, and no live thread has this id: a socket of that
    // name is a dead thread's.
    if (!bound && own >= 0 && errno == EADDRINUSE && unlinkat(own, name, 0) == 0)
        bound = bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0;
    if (!bound) {
        setError(error, errno);
        if (fd >= 0) ::close(fd);
        if (own >= 0) ::close(own);
        INFTR_RETURN_RC(SUPOS_THREADMSG_FAILED);
    }
    mailbox.fd = fd;
    mailbox.directory = own;
    std::memcpy(mailbox.name, name, sizeof name);
    INFTR_RETURN_RC(0);
}

uint32_t SupOS_ThreadMsgPost(uint32_t thread, uint32_t message, uint64_t wparam, uint64_t lparam,
                             int32_t *error) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%" PRIu32 ", %" PRIu32 ", 0x%" PRIx64 ", 0x%" PRIx64 ")", thread, message,
                wparam, lparam);
    setError(error, 0);
    int dirFd = -1;
    if (const uint32_t rc = regionDirectory(&dirFd, error); rc != 0) INFTR_RETURN_RC(rc);
    sockaddr_un address;
    socklen_t length;
    mailboxAddress(dirFd, thread, &address, &length);
    const int fd = sender();
    if (fd < 0) {
        setError(error, errno);
        INFTR_RETURN_RC(SUPOS_THREADMSG_FAILED);
    }
    unsigned char wire[WIRE_SIZE];
    encode(wire, message, wparam, lparam);
    for (int retries = 0;;) {
        if (sendto(fd, wire, sizeof wire, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&address),
                   length) == static_cast<ssize_t>(sizeof wire))
            INFTR_RETURN_RC(0);
        const int e = errno;
        if (e == EINTR) continue;
        setError(error, e);
        if (e == ECONNREFUSED || e == ENOENT) INFTR_RETURN_RC(SUPOS_THREADMSG_NO_QUEUE);
        if (e != EAGAIN && e != EWOULDBLOCK) INFTR_RETURN_RC(SUPOS_THREADMSG_FAILED);
        if (retries++ == FULL_RETRIES) INFTR_RETURN_RC(SUPOS_THREADMSG_FULL);
        sleepMillisecond();
    }
}

uint32_t SupOS_ThreadMsgGet(SupOS_ThreadMessage *message, int32_t *error) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %p)", static_cast<void *>(message), static_cast<void *>(error));
    setError(error, 0);
    if (mailbox.fd < 0) INFTR_RETURN_RC(SUPOS_THREADMSG_NO_QUEUE);
    if (message == nullptr) {
        setError(error, EINVAL);
        INFTR_RETURN_RC(SUPOS_THREADMSG_FAILED);
    }
    for (;;) {
        unsigned char wire[WIRE_SIZE + 1]; // one more: a longer datagram is no message
        iovec io = {wire, sizeof wire};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(MAX_PASSED_FDS * sizeof(int))];
        msghdr header = {};
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(mailbox.fd, &header, MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR) continue;
            setError(error, errno);
            INFTR_RETURN_RC(SUPOS_THREADMSG_FAILED);
        }
        uid_t uid = static_cast<uid_t>(-1);
        const bool known = senderOf(&header, &uid);
        if (known && userAllowed(uid) && n == static_cast<ssize_t>(WIRE_SIZE) &&
            (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0) {
            decode(wire, message);
            INFTR_RETURN_RC(0);
        }
        if (!mailbox.dropReported) {
            mailbox.dropReported = true;
            SupER_ServiceLog("Thread mailbox of thread %" PRIu32
                             " dropped a datagram of %d bytes from %s %" PRIu32 "\n",
                             static_cast<uint32_t>(gettid()), static_cast<int>(n),
                             known ? "user" : "unknown user", static_cast<uint32_t>(uid));
        }
    }
}

void SupOS_ThreadMsgDestroy(void) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    mailbox.close();
    INFTR_EXIT_VOID();
}

void SupOS_ThreadMsgRemoveAll(void) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    const int dirFd = directoryFd();
    // A readable descriptor of its own for the listing: the kept one is O_PATH.
    const int listFd = dirFd >= 0 ? openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DIR *dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (dir == nullptr && listFd >= 0) close(listFd);
    while (dir != nullptr) {
        const dirent *e = readdir(dir);
        if (e == nullptr) break;
        struct stat st;
        if (std::strncmp(e->d_name, "tmq.", 4) == 0 &&
            fstatat(listFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode))
            unlinkat(listFd, e->d_name, 0);
    }
    if (dir != nullptr) closedir(dir);
    INFTR_RETURN_VOID();
}
