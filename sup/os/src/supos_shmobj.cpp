// POSIX shared-memory objects behind pools and named mappings. New objects carry the rights of security
// kind 11 (the region's processes may use them, others may not); the object's memory is reserved when it is
// made, so that a full tmpfs fails the creation instead of faulting a process later. An object found under
// a region name was possibly planted by another user: it is used only when it is the region user's own.
#include "sup/os/src/supos_shmobj.h"

#include "sup/er/super.h"
#include "sup/os/src/supos_owner.h"
#include "sup/os/supos_security.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using supos_own::kShmDirectory;
using supos_own::ownObject;
using supos_own::ownObjectFd;

namespace supos_shm {
namespace {

struct Rights {
    mode_t mode = 0600; // owner only when the region's rights cannot be had
    gid_t group = gid_t(-1);
};

// The rights of kind 11, built on first use.
const Rights &rights() {
    static const Rights r = [] {
        Rights built;
        SupOS_SecurityAttributes attrs = {};
        if (SupOS_GetSecurityAttributes(11, 0, &attrs) == 0 && attrs.Length != 0) {
            built.mode = attrs.Mode & 07777;
            if (attrs.Group != -1) built.group = gid_t(attrs.Group);
        }
        return built;
    }();
    return r;
}

// "/" + name, as shm_open wants it; false when it does not fit.
bool objectPath(const char *name, char (&path)[300]) {
    const int n = std::snprintf(path, sizeof path, "/%s", name);
    return n > 0 && size_t(n) < sizeof path;
}

} // namespace

sem_t *openSemaphore(const char *name, const char *kind) {
    char path[320];
    const int n =
        std::snprintf(path, sizeof path, "%ssem.%s", kShmDirectory, name[0] == '/' ? name + 1 : name);
    if (n <= 0 || size_t(n) >= sizeof path) return errno = ENAMETOOLONG, SEM_FAILED;
    struct stat before, after;
    if (lstat(path, &before) != 0) return SEM_FAILED;
    if (!S_ISREG(before.st_mode)) {
        SupER_ServiceLogSafe("The %s %s is not a plain file; it is not used\n", kind, path);
        return errno = EACCES, SEM_FAILED;
    }
    if (!ownObject(before, kind, path)) return SEM_FAILED;
    sem_t *sem = sem_open(name, 0);
    if (sem == SEM_FAILED) return SEM_FAILED;
    // Only the owner (checked above) or root can replace the file in the sticky directory meanwhile; make
    // sure what sem_open mapped is still the file that was checked.
    if (lstat(path, &after) != 0 || after.st_ino != before.st_ino || after.st_dev != before.st_dev) {
        sem_close(sem);
        return errno = EAGAIN, SEM_FAILED;
    }
    return sem;
}

int createObject(const char *name, uint64_t size, bool *created) {
    char path[300];
    if (!objectPath(name, path)) return errno = ENAMETOOLONG, -1;
    if (size == 0 || size > UINT32_MAX) return errno = EINVAL, -1;
    const Rights &r = rights();
    int fd = shm_open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, r.mode);
    const bool isNew = fd >= 0;
    if (!isNew) {
        if (errno != EEXIST) return -1;
        fd = shm_open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (!ownObjectFd(fd, "shared-memory object", path)) {
            const int error = errno;
            close(fd);
            return errno = error, -1;
        }
    }
    auto fail = [&](int error) {
        close(fd);
        if (isNew) shm_unlink(path);
        errno = error;
        return -1;
    };
    if (isNew) {
        // shm_open's mode is narrowed by the umask.
        if (fchmod(fd, r.mode) != 0) return fail(errno);
        if (r.group != gid_t(-1) && fchown(fd, uid_t(-1), r.group) != 0) return fail(errno);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return fail(errno);
    // An existing object is never made smaller: another process may have it mapped.
    if (uint64_t(st.st_size) < size && ftruncate(fd, off_t(size)) != 0) return fail(errno);
    if (const int rc = posix_fallocate(fd, 0, off_t(size)); rc != 0) return fail(rc);
    *created = isNew;
    return fd;
}

int openObject(const char *name, uint64_t *size) {
    char path[300];
    if (!objectPath(name, path)) return errno = ENAMETOOLONG, -1;
    const int fd = shm_open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !ownObject(st, "shared-memory object", path)) {
        const int error = errno;
        close(fd);
        return errno = error, -1;
    }
    *size = uint64_t(st.st_size);
    return fd;
}

int unlinkObject(const char *name) {
    char path[300];
    if (!objectPath(name, path)) return errno = ENAMETOOLONG, -1;
    if (shm_unlink(path) == 0 || errno == ENOENT) return 0;
    const int error = errno;
    char file[320];
    std::snprintf(file, sizeof file, "%s%s", kShmDirectory, name);
    supos_own::reportUnremovable("shared-memory object", file, error);
    return -1;
}

void *mapObject(int fd, void *address, size_t length, bool low) {
    int flags = MAP_SHARED;
    if (address != nullptr)
        flags |= MAP_FIXED_NOREPLACE; // never MAP_FIXED: it silently replaces mappings
    else if (low)
        flags |= MAP_32BIT;
    void *p = mmap(address, length, PROT_READ | PROT_WRITE, flags, fd, 0);
    if (p == MAP_FAILED) return nullptr;
    if (address != nullptr && p != address) {
        // A kernel that does not know the flag takes the address as a hint only.
        munmap(p, length);
        errno = EEXIST;
        return nullptr;
    }
    return p;
}

} // namespace supos_shm
