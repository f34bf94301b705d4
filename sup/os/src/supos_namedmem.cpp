// Named mappings: shared-memory objects "KOVA_NAMEDMEM_<name>" mapped wherever the system places them,
// described by a record the caller owns. Unlike the pools they are not tied to a region; their names outlive
// their users until SupOS_NamedSharedMemUnlink.
#include "sup/os/supos_shmem.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/os/src/supos_shmobj.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void setError(int32_t *error, int value) {
    if (error != nullptr) *error = value;
}

// The record's object name; false (errno EINVAL) for a missing record or an unterminated Name.
bool objectName(const SupOS_NamedShMem *record, char (&name)[SUPOS_SHMEM_NAME_SIZE]) {
    if (record == nullptr || std::memchr(record->Name, 0, sizeof record->Name) == nullptr)
        return errno = EINVAL, false;
    SupOS_SharedMemName(0, name, record->Name, 1);
    return true;
}

} // namespace

KOVA_EXPORT uint32_t SupOS_NamedSharedMemCreate(SupOS_NamedShMem *record, int32_t *error) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %p)", static_cast<void *>(record), static_cast<void *>(error));
    char name[SUPOS_SHMEM_NAME_SIZE];
    bool created = false;
    const int fd = objectName(record, name) ? supos_shm::createObject(name, record->Size, &created) : -1;
    if (fd < 0) {
        setError(error, errno);
        INFTR_RETURN_RC(SUPOS_SHMEM_ECREATE);
    }
    setError(error, created ? 0 : EEXIST);
    record->Created = created ? 1 : 0;
    void *view = supos_shm::mapObject(fd, nullptr, record->Size, false);
    if (view == nullptr) {
        const int e = errno;
        close(fd);
        if (created) supos_shm::unlinkObject(name);
        setError(error, e);
        INFTR_RETURN_RC(SUPOS_SHMEM_EMAP);
    }
    record->MapHandle = fd;
    record->View = view;
    INFTR_RETURN_RC(0);
}

KOVA_EXPORT uint32_t SupOS_NamedSharedMemOpen(SupOS_NamedShMem *record, int32_t *error) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %p)", static_cast<void *>(record), static_cast<void *>(error));
    char name[SUPOS_SHMEM_NAME_SIZE];
    uint64_t size = 0;
    const int fd = objectName(record, name) ? supos_shm::openObject(name, &size) : -1;
    if (fd < 0) {
        setError(error, errno);
        INFTR_RETURN_RC(SUPOS_SHMEM_ECREATE);
    }
    void *view = nullptr;
    if (size == 0 || size > UINT32_MAX)
        errno = EINVAL;
    else
        view = supos_shm::mapObject(fd, nullptr, size, false);
    if (view == nullptr) {
        const int e = errno;
        close(fd);
        setError(error, e);
        INFTR_RETURN_RC(SUPOS_SHMEM_EMAP);
    }
    record->MapHandle = fd;
    record->View = view;
    record->Size = uint32_t(size); // what Close unmaps
    INFTR_RETURN_RC(0);
}

KOVA_EXPORT uint32_t SupOS_NamedSharedMemClose(SupOS_NamedShMem *record, int32_t *error) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %p)", static_cast<void *>(record), static_cast<void *>(error));
    if (record == nullptr) {
        setError(error, EINVAL);
        INFTR_RETURN_RC(SUPOS_SHMEM_ECLOSE);
    }
    uint32_t rc = 0;
    if (record->View != nullptr && munmap(record->View, record->Size) != 0) {
        setError(error, errno);
        rc = SUPOS_SHMEM_ECLOSE;
    }
    if (close(record->MapHandle) != 0 && rc == 0) {
        setError(error, errno);
        rc = SUPOS_SHMEM_ECLOSE;
    }
    // A second close must not reach a descriptor or a range that another user holds by then.
    record->MapHandle = -1;
    record->View = nullptr;
    INFTR_RETURN_RC(rc);
}

KOVA_EXPORT uint32_t SupOS_NamedSharedMemUnlink(const SupOS_NamedShMem *record, int32_t *error) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %p)", static_cast<const void *>(record), static_cast<void *>(error));
    char name[SUPOS_SHMEM_NAME_SIZE];
    if (!objectName(record, name) || supos_shm::unlinkObject(name) != 0) {
        setError(error, errno);
        INFTR_RETURN_RC(SUPOS_SHMEM_ECLOSE);
    }
    INFTR_RETURN_RC(0);
}
