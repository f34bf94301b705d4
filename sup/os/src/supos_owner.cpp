// Whose is it: shared objects and files found under the region's names are used only when they are the
// region user's own. Objects in /dev/shm and files in shared directories can be made first by any local
// user; the checks here run on the descriptor (fstat) wherever one can be had, so the object checked is the
// object used.
#include "sup/os/src/supos_owner.h"

#include "sup/er/super.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace supos_own {
namespace {

// "name (uid)" of a user id, or the id alone when the account cannot be read.
void ownerText(uid_t uid, char (&out)[160]) {
    char buffer[1024];
    passwd entry, *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        std::snprintf(out, sizeof out, "%s (%u)", found->pw_name, unsigned(uid));
    else
        std::snprintf(out, sizeof out, "%u", unsigned(uid));
}

// A file the region writes: its user's own regular file, or a character device.
bool writable(const struct stat &st) {
    return S_ISCHR(st.st_mode) || (S_ISREG(st.st_mode) && st.st_uid == geteuid());
}

// A file the region reads: also root's.
bool readable(const struct stat &st) {
    return S_ISCHR(st.st_mode) || (S_ISREG(st.st_mode) && (st.st_uid == geteuid() || st.st_uid == 0));
}

// Keeps fd, opened without blocking, when the file passes usable (blocking again unless flags ask
// otherwise), with its status in st; else closes it and returns -1 with errno (EACCES when it does not pass).
int keepIf(int fd, int flags, struct stat &st, bool (*usable)(const struct stat &)) {
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (!usable(st))
        error = EACCES;
    else if ((flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    if (error == 0) return fd;
    close(fd);
    errno = error;
    return -1;
}

} // namespace

bool ownObject(const struct stat &st, const char *kind, const char *name) {
    const bool ownerOk = st.st_uid == geteuid() || st.st_uid == 0;
    if (ownerOk && (st.st_mode & S_IRWXO) == 0) return true;
    char owner[160];
    ownerText(st.st_uid, owner);
    SupER_ServiceLogSafe("The %s %s belongs to user %s with rights %04o; it %s, so it is not used\n", kind,
                         name, owner, unsigned(st.st_mode & 07777),
                         ownerOk ? "is open to other users" : "is not this region user's own");
    errno = EACCES;
    return false;
}

bool ownObjectFd(int fd, const char *kind, const char *name) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    return ownObject(st, kind, name);
}

void reportUnremovable(const char *kind, const char *path, int error) {
    struct stat st;
    char owner[160] = "unknown";
    if (lstat(path, &st) == 0) ownerText(st.st_uid, owner);
    SupER_ServiceLogSafe("The %s %s cannot be removed (errno %d); it belongs to user %s\n", kind, path, error,
                         owner);
    errno = error;
}

int openOwnFile(const char *path, int flags, mode_t createMode, bool *created) {
    *created = false;
    flags |= O_NOFOLLOW | O_CLOEXEC;
    const bool create = (flags & O_CREAT) != 0;
    if (create && (flags & O_EXCL) != 0) { // the caller wants a new file or none
        const int fd = open(path, flags, createMode);
        *created = fd >= 0;
        return fd;
    }
    // A few rounds: the file may go or come between the two opens.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (create) {
            const int fd = open(path, flags | O_EXCL, createMode);
            if (fd >= 0) {
                *created = true;
                return fd;
            }
            if (errno != EEXIST) return -1;
        }
        // The file that exists: opened without truncating, so another user's keeps its contents, and
        // without blocking, so a FIFO planted in its place cannot hold the writer before the check.
        const int fd = open(path, (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NONBLOCK);
        if (fd < 0) {
            if (create && errno == ENOENT) continue;
            return -1;
        }
        struct stat st;
        if (keepIf(fd, flags, st, writable) < 0) return -1;
        if ((flags & O_TRUNC) != 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
            const int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
        return fd;
    }
    return -1;
}

int openOwnRead(const char *path, int flags) {
    const int fd = open(path, (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    return keepIf(fd, flags, st, readable);
}

FILE *fopenOwnRead(const char *path) {
    const int fd = openOwnRead(path, O_RDONLY);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "r");
    if (f == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return f;
}

void reportForeignFile(const char *path) {
    struct stat st;
    char owner[160] = "unknown";
    if (lstat(path, &st) == 0) ownerText(st.st_uid, owner);
    SupER_ServiceLogSafe("The file %s belongs to user %s, not to this process's user; it is not written\n",
                         path, owner);
    errno = EACCES;
}

} // namespace supos_own
