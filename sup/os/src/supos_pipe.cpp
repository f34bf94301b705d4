// Named pipes over FIFOs. The server opens its FIFO O_RDWR: it is then a writer of its own pipe, so reads
// wait instead of returning end of file between clients, and the open itself never waits for a client. Client
// opens are non-blocking and made blocking afterwards, so that no open waits for a peer that never comes.
#include "sup/os/supos_pipe.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/os/supos_security.h"
#include "sup/os/src/supos_owner.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void setOutputs(int32_t *handle, int32_t *error, int32_t fd, int32_t err) {
    if (handle != nullptr) *handle = fd;
    if (error != nullptr) *error = err;
}

// Opens path and keeps it only when it is a FIFO; -1 with errno otherwise.
int openFifo(const char *path, int flags) {
    const int fd = open(path, flags | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

int openServer(const char *name) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Made owner-only, then given the region's rights through the descriptor.
        const bool created = mkfifo(name, 0600) == 0;
        if (!created && errno != EEXIST) return -1;
        const int fd = openFifo(name, O_RDWR);
        if (fd >= 0 && created) {
            SupOS_SecurityAttributes rights;
            SupOS_GetSecurityAttributes(7, 0, &rights);
            if (rights.Descriptor == SUPOS_SECURITY_REGION) {
                if (rights.Group >= 0)
                    (void)fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(rights.Group));
                (void)fchmod(fd, rights.Mode);
            }
            return fd;
        }
        // A link in its place is never followed: it is removed (the link, not what it names) and a FIFO
        // made, as for another user's FIFO.
        const bool link = fd < 0 && !created && errno == ELOOP;
        if (fd < 0 && !link) {
            if (!created && errno == EINVAL) errno = EEXIST; // something else has the name
            return -1;
        }
        // A FIFO found in its place is used only when it is the region user's, open to nobody else;
        // another is removed and a new one made.
        if (!link) {
            if (supos_own::ownObjectFd(fd, "pipe", name)) return fd;
            close(fd);
        }
        if (created) return -1;
        if (unlink(name) != 0) {
            supos_own::reportUnremovable("pipe", name, errno);
            return -1;
        }
    }
    errno = EACCES;
    return -1;
}

int openClient(const char *name, bool read) {
    const int fd = openFifo(name, (read ? O_RDONLY : O_WRONLY) | O_NONBLOCK);
    if (fd < 0) return -1;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// A write to a pipe nobody reads raises SIGPIPE, which would end the process: the signal is held back for
// the call and a pending one taken away, so the caller sees EPIPE.
ssize_t writeQuietly(int fd, const char *data, size_t length) {
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    ssize_t n;
    do {
        n = write(fd, data, length);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EPIPE) {
        const int saved = errno;
        const timespec none = {0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &none) == SIGPIPE) {
        }
        errno = saved;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return n;
}

} // namespace

KOVA_EXPORT void SupOS_NamedPipeOpen(const char *name, int32_t server, int32_t read, int32_t mode,
                                     int32_t *handle, int32_t *error) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s, %d, %d, %d)", name ? name : "(null)", server, read, mode);
    if (name == nullptr || *name == '\0') {
        setOutputs(handle, error, -1, EINVAL);
        INFTR_RETURN_VOID();
    }
    const int fd = server ? openServer(name) : openClient(name, read != 0);
    setOutputs(handle, error, fd, fd < 0 ? errno : 0);
    INFTR_RETURN_VOID();
}

KOVA_EXPORT void SupOS_NamedPipeClose(int32_t handle, int32_t *error) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d)", handle);
    const int rc = handle >= 0 ? close(handle) : (errno = EBADF, -1);
    if (error != nullptr) *error = rc == 0 ? 0 : errno;
    INFTR_RETURN_VOID();
}

KOVA_EXPORT void SupOS_NamedPipeWrite(int32_t handle, const void *buffer, uint32_t length, uint32_t *written,
                                      int32_t *error) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d, %p, %u)", handle, buffer, length);
    const char *data = static_cast<const char *>(buffer);
    uint32_t done = 0;
    int32_t err = (buffer == nullptr && length > 0) ? EINVAL : 0;
    while (err == 0 && done < length) {
        const ssize_t n = writeQuietly(handle, data + done, length - done);
        if (n < 0)
            err = errno;
        else
            done += uint32_t(n);
    }
    if (written != nullptr) *written = done;
    if (error != nullptr) *error = err;
    INFTR_RETURN_VOID();
}

KOVA_EXPORT void SupOS_NamedPipeRead(int32_t handle, void *buffer, uint32_t length, uint32_t *read,
                                     int32_t *error) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d, %p, %u)", handle, buffer, length);
    ssize_t n = -1;
    int32_t err = 0;
    if (buffer == nullptr && length > 0) {
        err = EINVAL;
    } else {
        do {
            n = ::read(handle, buffer, length);
        } while (n < 0 && errno == EINTR);
        if (n < 0) err = errno;
    }
    if (read != nullptr) *read = n < 0 ? 0 : uint32_t(n);
    if (error != nullptr) *error = err;
    INFTR_RETURN_VOID();
}
