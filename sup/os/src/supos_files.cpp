// Files opened and created with the region's rights. A file this layer creates is made owner-only first and
// then given its final mode and group through its descriptor, so it is never readable by others, not even
// for a moment; an existing file keeps what it has, and is written only when it is the process user's own.
// Every descriptor is close-on-exec: region files are not handed to children unless a caller does so on
// purpose.
#include "sup/os/supos_security.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/os/src/supos_owner.h"
#include "sup/pr/suppr_names.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// Gives a file just created its final rights: those of the region record, or those the umask made.
void secureNew(int fd, const SupOS_SecurityAttributes &rights, bool readOnly) {
    if (rights.Descriptor != SUPOS_SECURITY_REGION) return;
    if (rights.Group >= 0) (void)fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(rights.Group));
    (void)fchmod(fd, readOnly ? (rights.Mode & ~kWriteBits) : rights.Mode);
}

constexpr int kWriteFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;

// open(2) that tells a file it made from one that was there, and secures the first kind only. A file opened
// for writing is never reached through a symbolic link and never another user's (supos_owner.h): a name in a
// shared directory may have been taken first.
int openSecured(const char *path, int flags, mode_t permission) {
    const bool tmpFile = (flags & O_TMPFILE) == O_TMPFILE;
    if ((flags & kWriteFlags) == 0 && !tmpFile) return supos_own::openOwnRead(path, flags);
    const bool readOnly = (permission & S_IWUSR) == 0;
    SupOS_SecurityAttributes rights = {};
    if ((flags & O_CREAT) != 0 || tmpFile) SupOS_GetSecurityAttributes(7, 0, &rights);
    const bool region = rights.Descriptor == SUPOS_SECURITY_REGION;
    const mode_t createMode = region ? (readOnly ? 0400 : 0600) : (readOnly ? 0444 : 0666);
    if (tmpFile) {
        const int fd = open(path, flags, createMode);
        if (fd >= 0) secureNew(fd, rights, readOnly);
        return fd;
    }
    bool created = false;
    const int fd = supos_own::openOwnFile(path, flags, createMode, &created);
    if (fd >= 0 && created) secureNew(fd, rights, readOnly);
    if (fd < 0 && errno == EACCES) {
        struct stat st;
        if (lstat(path, &st) == 0 && st.st_uid != geteuid() && !S_ISCHR(st.st_mode))
            supos_own::reportForeignFile(path);
    }
    return fd;
}

} // namespace

KOVA_EXPORT int SupOS_open(const char *path, int flags, ...) {
    mode_t permission = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        permission = static_cast<mode_t>(va_arg(ap, unsigned int));
        va_end(ap);
    }
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s, 0x%x, 0%o)", path ? path : "(null)", static_cast<unsigned>(flags),
                static_cast<unsigned>(permission));
    int fd = -1;
    if (path == nullptr)
        errno = EFAULT;
    else
        fd = openSecured(path, flags | O_CLOEXEC, permission);
    INFTR_EXIT_VALUE(fd, 0);
    return fd;
}

KOVA_EXPORT FILE *SupOS_fopen(const char *path, const char *mode) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s, %s)", path ? path : "(null)", mode ? mode : "(null)");
    FILE *stream = nullptr;
    int flags = 0;
    bool plus = false, known = mode != nullptr;
    const char base = known ? mode[0] : 0;
    switch (base) {
    case 'r':
        flags = 0;
        break;
    case 'w':
        flags = O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = O_CREAT | O_APPEND;
        break;
    default:
        known = false;
        break;
    }
    for (const char *c = known ? mode + 1 : ""; *c != 0; ++c) {
        if (*c == '+')
            plus = true;
        else if (*c == 'x' && base == 'w')
            flags |= O_EXCL;
        else if (*c != 'b' && *c != 't' && *c != 'e')
            known = false;
    }
    if (path == nullptr || !known) {
        errno = path == nullptr ? EFAULT : EINVAL;
    } else {
        flags |= plus ? O_RDWR : (base == 'r' ? O_RDONLY : O_WRONLY);
        const int fd = SupOS_open(path, flags, 0666u);
        const char streamMode[3] = {base, plus ? '+' : '\0', '\0'};
        if (fd >= 0 && (stream = fdopen(fd, streamMode)) == nullptr) {
            const int error = errno;
            close(fd);
            errno = error;
        }
    }
    INFTR_EXIT_VALUE(stream, 0);
    return stream;
}

namespace {

// fchmod, also of an O_PATH descriptor, whose inode is reached through the process's own fd link.
int changeModeFd(int fd, mode_t mode) {
    if (fchmod(fd, mode) == 0) return 0;
    if (errno != EBADF) return -1;
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return chmod(self, mode);
}

// The file or directory open at fd is the process's own, not a link: else false with errno set.
bool ownNode(int fd, struct stat &st) {
    if (fstat(fd, &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return errno = ELOOP, false;
    if (st.st_uid != geteuid()) return errno = EACCES, false;
    return true;
}

} // namespace

int32_t SupOS_ChangeOwnMode(const char *path, uint32_t mode) {
    const int fd = path != nullptr ? open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC) : (errno = EINVAL, -1);
    if (fd < 0) return -1;
    struct stat st;
    const int rc = ownNode(fd, st) ? changeModeFd(fd, static_cast<mode_t>(mode)) : -1;
    const int error = errno;
    close(fd);
    errno = error;
    return rc == 0 ? 0 : -1;
}

int32_t SupOS_CheckOwnDirectory(const char *path, uint32_t *owner) {
    const int fd = path != nullptr ? open(path, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (fd < 0) return -1;
    struct stat st;
    const bool stated = fstat(fd, &st) == 0;
    const int error = errno;
    close(fd);
    if (!stated) return errno = error, -1;
    if (owner != nullptr) *owner = st.st_uid;
    // Group write is allowed to the process's own group and the region's run-as group.
    SupOS_SecurityAttributes rights;
    const bool regionGroup = SupOS_GetSecurityAttributes(7, 0, &rights) == 0 && rights.Group >= 0 &&
                             st.st_gid == static_cast<gid_t>(rights.Group);
    const bool othersWrite = (st.st_mode & S_IWOTH) != 0 ||
                             ((st.st_mode & S_IWGRP) != 0 && st.st_gid != getegid() && !regionGroup);
    if (st.st_uid != geteuid() || othersWrite) return errno = EACCES, -1;
    return 0;
}

void SupOS_SetFileAccessFd(int fd) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d)", fd);
    SupOS_SecurityAttributes rights;
    struct stat st;
    if (fd < 0 || SupOS_GetSecurityAttributes(7, 0, &rights) != 0 ||
        rights.Descriptor != SUPOS_SECURITY_REGION || fstat(fd, &st) != 0)
        INFTR_RETURN_VOID();
    // Only a file or directory of the process's own user gets the region's rights: a planted one keeps its
    // own, and a link is never followed.
    if (!ownNode(fd, st) || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        SupER_ServiceLogSafe("A file of user %u (mode %06o) is not given the region's rights\n",
                             unsigned(st.st_uid), unsigned(st.st_mode));
        INFTR_RETURN_VOID();
    }
    // Mode bits say more than an access list: keep a read-only file read-only, a directory searchable and a
    // program runnable, and a directory's set-group-id and sticky bits.
    mode_t mode = rights.Mode;
    if ((st.st_mode & S_IWUSR) == 0) mode &= ~kWriteBits;
    if ((st.st_mode & S_IXUSR) != 0) mode |= S_IXUSR | S_IXGRP;
    if (S_ISDIR(st.st_mode)) mode |= st.st_mode & (S_ISGID | S_ISVTX);
    if (rights.Group >= 0)
        (void)fchownat(fd, "", static_cast<uid_t>(-1), static_cast<gid_t>(rights.Group), AT_EMPTY_PATH);
    (void)changeModeFd(fd, mode);
    INFTR_RETURN_VOID();
}

KOVA_EXPORT void SupOS_SetFileAccess(const char *path) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s)", path ? path : "(null)");
    const int fd = path != nullptr ? open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (fd >= 0) {
        SupOS_SetFileAccessFd(fd);
        close(fd);
    }
    INFTR_RETURN_VOID();
}

KOVA_EXPORT int32_t SupOS_CheckEffectiveRights(const char *path, int32_t mode) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s, %d)", path ? path : "(null)", mode);
    int32_t result = -1;
    if (path != nullptr && mode >= 0) {
        const int bits = mode == 1 ? X_OK : (mode & ~1);
        if (faccessat(AT_FDCWD, path, bits, AT_EACCESS) == 0) result = 0;
    }
    INFTR_EXIT_VALUE(result, 0);
    return result;
}

KOVA_EXPORT char *SupOS_TmpPath(const char *name) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s)", name ? name : "(null)");
    thread_local char path[PATH_MAX];
    char *result = nullptr;
    const char *directory = SupPR_GetNames(SUPPR_NAME_TMP_DIR);
    if (name != nullptr && directory != nullptr && directory[0] != 0) {
        const int n = std::snprintf(path, sizeof path, "%s/%s", directory, name);
        if (n > 0 && static_cast<size_t>(n) < sizeof path)
            result = path;
        else
            errno = ENAMETOOLONG;
    } else {
        errno = name == nullptr ? EINVAL : ENOENT;
    }
    INFTR_EXIT_VALUE(result, 0);
    return result;
}
