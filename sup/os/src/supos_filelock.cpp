// File locks emulated with open-file-description byte-range locks (F_OFD_SETLK) in a lock area past any
// stanza file's data, and the process table that remembers which descriptor holds what. Locking never waits
// and never moves the file position (the ranges are absolute). The table has a mutex of its own, so threads
// that lock different files need not serialise their calls.
#include "sup/os/supos_filelock.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

struct LockEntry {
    int32_t InUse;
    int32_t Descriptor;
    int32_t Kind;
    int32_t Index;
};

std::mutex tableMutex;
LockEntry table[SUPOS_LOCK_TABLE_ENTRIES];

// Locks (type F_RDLCK or F_WRLCK) or unlocks (F_UNLCK) count bytes of the area from index; false when another
// holder is in the way.
bool lockRange(int fd, short type, int32_t index, int32_t count) {
    if (count <= 0) return true;
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = SUPOS_LOCK_AREA_OFFSET + index;
    range.l_len = count;
    return fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// Read locks for a descriptor that may not write, write locks otherwise.
short lockType(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) ? F_RDLCK : F_WRLCK;
}

bool takeShared(int fd, int32_t *index) {
    const short type = lockType(fd);
    for (int32_t i = 0; i < SUPOS_LOCK_AREA_BYTES; ++i) {
        if (lockRange(fd, type, i, 1)) {
            *index = i;
            return true;
        }
    }
    return false;
}

// From a shared lock on byte held: locks the bytes before it, then those after; the first part is given back
// when the second cannot be had.
bool upgrade(int fd, int32_t held) {
    const short type = lockType(fd);
    if (!lockRange(fd, type, 0, held)) return false;
    if (lockRange(fd, type, held + 1, SUPOS_LOCK_AREA_BYTES - 1 - held)) return true;
    lockRange(fd, F_UNLCK, 0, held);
    return false;
}

int32_t lockUnderTable(int fd, int32_t mode) {
    int32_t kind = 0, index = 0;
    SupOS_GetLockDetails(fd, &kind, &index);
    switch (mode) {
    case SUPOS_LOCK_SHARED: {
        if (kind != SUPOS_LOCK_NONE) return 0;
        int32_t byte = 0;
        if (!takeShared(fd, &byte)) return -1;
        if (SupOS_RecordLockDetails(fd, SUPOS_LOCK_SHARED, byte) == 0) return 0;
        lockRange(fd, F_UNLCK, byte, 1);
        return -1;
    }
    case SUPOS_LOCK_EXCLUSIVE: {
        if (kind == SUPOS_LOCK_EXCLUSIVE) return 0;
        if (kind == SUPOS_LOCK_SHARED) {
            if (!upgrade(fd, index)) return -1;
            SupOS_RecordLockDetails(fd, SUPOS_LOCK_EXCLUSIVE, 0); // the entry exists: cannot fail
            return 0;
        }
        if (!lockRange(fd, lockType(fd), 0, SUPOS_LOCK_AREA_BYTES)) return -1;
        if (SupOS_RecordLockDetails(fd, SUPOS_LOCK_EXCLUSIVE, 0) == 0) return 0;
        lockRange(fd, F_UNLCK, 0, SUPOS_LOCK_AREA_BYTES);
        return -1;
    }
    case SUPOS_LOCK_NONE:
        if (kind == SUPOS_LOCK_EXCLUSIVE)
            lockRange(fd, F_UNLCK, 0, SUPOS_LOCK_AREA_BYTES);
        else if (kind == SUPOS_LOCK_SHARED)
            lockRange(fd, F_UNLCK, index, 1);
        SupOS_DeleteLockDetails(fd);
        return 0;
    default:
        return -1;
    }
}

// Held by SupOS_FileLock across its steps, so that two threads locking one descriptor do not interleave;
// the table operations take tableMutex on their own.
std::mutex lockMutex;

} // namespace

KOVA_EXPORT int32_t SupOS_Fgetpos(FILE *stream, uint32_t *position, int32_t *error) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", static_cast<void *>(stream));
    if (stream == nullptr || position == nullptr) {
        if (error != nullptr) *error = EINVAL;
        INFTR_EXIT_VOID();
        return -1;
    }
    const off_t at = ftello(stream);
    int32_t result = 0;
    if (at < 0) {
        result = -1;
        if (error != nullptr) *error = errno;
    } else if (uint64_t(at) > UINT32_MAX) {
        result = -1;
        if (error != nullptr) *error = EOVERFLOW;
    } else {
        *position = uint32_t(at);
    }
    INFTR_EXIT_VALUE(result, 1);
    return result;
}

KOVA_EXPORT int32_t SupOS_FileLock(int32_t descriptor, int32_t mode) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d, %d)", descriptor, mode);
    std::lock_guard<std::mutex> hold(lockMutex);
    const int32_t result = descriptor < 0 ? -1 : lockUnderTable(descriptor, mode);
    INFTR_EXIT_VALUE(result, 1);
    return result;
}

KOVA_EXPORT void SupOS_GetLockDetails(int32_t descriptor, int32_t *kind, int32_t *index) {
    std::lock_guard<std::mutex> hold(tableMutex);
    int32_t k = SUPOS_LOCK_NONE, i = 0;
    for (const LockEntry &e : table) {
        if (e.InUse && e.Descriptor == descriptor) {
            k = e.Kind;
            i = e.Index;
            break;
        }
    }
    if (kind != nullptr) *kind = k;
    if (index != nullptr) *index = i;
}

KOVA_EXPORT int32_t SupOS_RecordLockDetails(int32_t descriptor, int32_t kind, int32_t index) {
    std::lock_guard<std::mutex> hold(tableMutex);
    LockEntry *free = nullptr;
    for (LockEntry &e : table) {
        if (e.InUse && e.Descriptor == descriptor) {
            e.Kind = kind;
            e.Index = index;
            return 0;
        }
        if (!e.InUse && free == nullptr) free = &e;
    }
    if (free == nullptr) return -1;
    *free = {1, descriptor, kind, index};
    return 0;
}

KOVA_EXPORT void SupOS_DeleteLockDetails(int32_t descriptor) {
    std::lock_guard<std::mutex> hold(tableMutex);
    for (LockEntry &e : table) {
        if (e.InUse && e.Descriptor == descriptor) e = {};
    }
}
