// Shared-memory pools: create, open, detach, attach and destroy numbered pools, each a POSIX shared-memory
// object mapped at the same address in every region process and recorded in this process's slot array.
// Detach and attach change page protection, which is per process. The slot's size is the object's real size,
// never a word read from the pool: pool 32's first word is overwritten by the master trace area.
#include "sup/os/supos_shmem.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "sup/os/src/supos_shmobj.h"
#include "sup/pr/suppr_names.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

SupOS_ShMemSlot SupOS_ShMemArray[STOMA_NUMHEAPDUMPSLOTS + 1];

namespace {

constexpr uint32_t HEADER = 4;    // the size word in front of the user area of every pool but 32
constexpr uintptr_t GUARD = 4096; // bytes protected at each end of the region pool in guard-page mode
constexpr uintptr_t REGION_LIMIT = 0x80000000u; // pools 31 and 32 must end below: region pointers are 32-bit

// Pool 31's guard-page switch as the last detach in this process read it, and whether pool 31 is detached
// here now (its region control area cannot be read then).
bool guardPages = false;
bool regionPoolDetached = false;

void setError(int32_t *error, int value) {
    if (error != nullptr) *error = value;
}

uint32_t headerOf(int32_t pool) {
    return pool == SUPOS_POOL_TASK_SHARED ? 0 : HEADER;
}

bool isRegionAddressed(int32_t pool) {
    return pool == SUPOS_POOL_REGION || pool == SUPOS_POOL_TASK_SHARED;
}

char *startOf(int32_t pool, void *userArea) {
    return userArea == nullptr ? nullptr : static_cast<char *>(userArea) - headerOf(pool);
}

// The region definition's SafetyLevel, 0 while no region control area or region definition is known.
bool readGuardSwitch() {
    const RCA *rca = ConCO_RCAptr;
    if (rca == nullptr) return false;
    const RegRE_IEntry *def = rca->Perm.RegionRecord;
    return def != nullptr && def->SafetyLevel != 0;
}

// The first and the last GUARD bytes of the mapping [start, start + size). mprotect needs a page-aligned
// start, so the last range begins at the page holding its first byte (up to two pages).
int protectGuards(char *start, uint32_t size, int prot) {
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t length = size < GUARD ? size : GUARD;
    if (mprotect(start, length, prot) != 0) return -1;
    const uintptr_t end = uintptr_t(start) + size;
    const uintptr_t last = (end - length) & ~(page - 1);
    return mprotect(reinterpret_cast<void *>(last), end - last, prot);
}

// KOVA_LOCK_REGION_POOL: keeps the region pool in physical memory. Progress goes to standard error; failures
// do not fail the creation.
void lockRegionPool(void *start, uint32_t size) {
    std::fputs("BEGIN Locking region pool in memory\n", stderr);
    std::fflush(stderr);
    struct rlimit limit;
    if (getrlimit(RLIMIT_MEMLOCK, &limit) == 0) {
        std::fprintf(stderr, "    getrlimit RLIMIT_MEMLOCK Cur %llu Max %llu\n",
                     static_cast<unsigned long long>(limit.rlim_cur),
                     static_cast<unsigned long long>(limit.rlim_max));
        std::fflush(stderr);
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_MEMLOCK, &limit) != 0) {
            std::fprintf(stderr, "    setrlimit RLIMIT_MEMLOCK %d\n", errno);
            std::fflush(stderr);
        }
    } else {
        std::fprintf(stderr, "    getrlimit RLIMIT_MEMLOCK %d\n", errno);
        std::fflush(stderr);
    }
    if (mlock(start, size) != 0) {
        std::fprintf(stderr, "    mlock %d\n", errno);
        std::fflush(stderr);
    }
    std::fputs("END   Locking region pool in memory\n", stderr);
    std::fflush(stderr);
}

// Checks of a pool number or id: outside 0 to STOMA_NUMHEAPDUMPSLOTS the region halts; should the halt
// return, the caller fails with rc.
#define SUPOS_CHECK_POOL(n, name, diag, msn, rc)                                                             \
    do {                                                                                                     \
        if ((n) > STOMA_NUMHEAPDUMPSLOTS) {                                                                  \
            SUPER_HALT_REGION_U5701(name " <= STOMA_NUMHEAPDUMPSLOTS", KOVA_COMP_SUPOS, (msn), diag, (n));   \
            INFTR_RETURN_RC(rc);                                                                             \
        }                                                                                                    \
        if ((n) < 0) {                                                                                       \
            SUPER_HALT_REGION_U5701(name " >= 0", KOVA_COMP_SUPOS, (msn) + 1, diag, (n));                    \
            INFTR_RETURN_RC(rc);                                                                             \
        }                                                                                                    \
    } while (0)

} // namespace

KOVA_EXPORT char *SupOS_SharedMemName(int32_t pool, char *buffer, const char *name, int32_t named) {
    INFTR_ENTRY_FINE(KOVA_COMP_SUPOS, "(%d, %p, %s, %d)", pool, static_cast<void *>(buffer), name ? name : "",
                     named);
    if (buffer == nullptr) {
        INFTR_EXIT_VOID();
        return nullptr;
    }
    if (named) {
        std::snprintf(buffer, SUPOS_SHMEM_NAME_SIZE, "KOVA_NAMEDMEM_%s", name ? name : "");
    } else {
        const char *region = SupPR_GetNames(SUPPR_NAME_REGION);
        std::snprintf(buffer, SUPOS_SHMEM_NAME_SIZE, "KOVA_%s_%d_POOL", region ? region : "", pool);
    }
    INFTR_EXIT_VOID();
    return buffer;
}

namespace {

// The pool's object name; false (errno EINVAL) while this process knows no region name: pools of processes
// without one would all share a name.
bool poolName(int32_t pool, char (&name)[SUPOS_SHMEM_NAME_SIZE]) {
    const char *region = SupPR_GetNames(SUPPR_NAME_REGION);
    if (region == nullptr || region[0] == 0) return errno = EINVAL, false;
    SupOS_SharedMemName(pool, name, nullptr, 0);
    return true;
}

} // namespace

KOVA_EXPORT uint32_t SupOS_SharedMemCreate(uint32_t size, void *address, void **userArea, int32_t pool,
                                           int32_t *id, int32_t *error) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%u, %p, %p, %d, %p, %p)", size, address, static_cast<void *>(userArea),
                pool, static_cast<void *>(id), static_cast<void *>(error));
    SUPOS_CHECK_POOL(pool, "PoolNum", "Invalid PoolNum %d", 101, SUPOS_SHMEM_ECREATE);
    const uint64_t length = uint64_t(size) + headerOf(pool);
    if (isRegionAddressed(pool) && address != nullptr && uintptr_t(address) + length > REGION_LIMIT) {
        SUPER_HALT_REGION_U5701("Base + Size <= 0x80000000", KOVA_COMP_SUPOS, 103,
                                "Pool %d at %p of %llu bytes does not end below 2 GiB", pool, address,
                                static_cast<unsigned long long>(length));
        INFTR_RETURN_RC(SUPOS_SHMEM_ECREATE);
    }
    SupOS_ShMemSlot &slot = SupOS_ShMemArray[pool];
    // A second pool of one number would take over the slot of the first, which stays mapped.
    if (slot.MapHandle >= 0) {
        setError(error, EBUSY);
        INFTR_RETURN_RC(SUPOS_SHMEM_ECREATE);
    }
    // The size word needs four bytes; the size must fit its 32-bit slot.
    if (length < HEADER || length > UINT32_MAX) {
        setError(error, EINVAL);
        INFTR_RETURN_RC(SUPOS_SHMEM_ECREATE);
    }
    char name[SUPOS_SHMEM_NAME_SIZE];
    bool created = false;
    const int fd = poolName(pool, name) ? supos_shm::createObject(name, length, &created) : -1;
    if (fd < 0) {
        setError(error, errno);
        INFTR_RETURN_RC(SUPOS_SHMEM_ECREATE);
    }
    char *start = static_cast<char *>(supos_shm::mapObject(fd, address, length, isRegionAddressed(pool)));
    if (start == nullptr) {
        // Nothing stays behind: unlike a paging-file mapping, an object outlives its last handle.
        const int e = errno;
        close(fd);
        if (created) supos_shm::unlinkObject(name);
        setError(error, e);
        INFTR_RETURN_RC(SUPOS_SHMEM_EMAP);
    }
    *reinterpret_cast<uint32_t *>(start) = uint32_t(length);
    if (userArea != nullptr) *userArea = start + headerOf(pool);
    if (id != nullptr) *id = pool;
    slot.Size = uint32_t(length);
    slot.Base = start;
    slot.MapHandle = fd;
    if (pool == SUPOS_POOL_REGION && std::getenv("KOVA_LOCK_REGION_POOL") != nullptr)
        lockRegionPool(start, uint32_t(length));
    INFTR_RETURN_RC(0);
}

KOVA_EXPORT uint32_t SupOS_SharedMemOpen(void *userArea, void **userAreaResult, int32_t pool, int32_t id,
                                         int32_t *error) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %p, %d, %d, %p)", userArea, static_cast<void *>(userAreaResult), pool,
                id, static_cast<void *>(error));
    SUPOS_CHECK_POOL(pool, "PoolNum", "Invalid PoolNum %d", 105, SUPOS_SHMEM_ECREATE);
    if (pool != id) {
        SUPER_HALT_REGION_U5701("PoolNum == ShMemId", KOVA_COMP_SUPOS, 107,
                                "PoolNum - ShMemId mismatch %d %d", pool, id);
        INFTR_RETURN_RC(SUPOS_SHMEM_ECREATE);
    }
    SupOS_ShMemSlot &slot = SupOS_ShMemArray[pool];
    if (slot.MapHandle >= 0) {
        setError(error, EBUSY);
        INFTR_RETURN_RC(SUPOS_SHMEM_ECREATE);
    }
    char name[SUPOS_SHMEM_NAME_SIZE];
    uint64_t size = 0;
    const int fd = poolName(pool, name) ? supos_shm::openObject(name, &size) : -1;
    if (fd < 0) {
        setError(error, errno);
        INFTR_RETURN_RC(SUPOS_SHMEM_ECREATE);
    }
    char *start = nullptr;
    if (size < HEADER || size > UINT32_MAX)
        errno = EINVAL; // not one of our pools
    else
        start = static_cast<char *>(
            supos_shm::mapObject(fd, startOf(pool, userArea), size, isRegionAddressed(pool)));
    if (start == nullptr) {
        const int e = errno;
        close(fd);
        setError(error, e);
        INFTR_RETURN_RC(SUPOS_SHMEM_EMAP);
    }
    if (userAreaResult != nullptr) *userAreaResult = start + headerOf(pool);
    slot.Size = uint32_t(size);
    slot.Base = start;
    slot.MapHandle = fd;
    INFTR_RETURN_RC(0);
}

KOVA_EXPORT uint32_t SupOS_SharedMemDetach(int32_t id, void *userArea, int32_t *error) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d, %p, %p)", id, userArea, static_cast<void *>(error));
    char *start = startOf(id, userArea);
    if (id == SUPOS_POOL_REGION && !regionPoolDetached) guardPages = readGuardSwitch();
    SUPOS_CHECK_POOL(id, "ShMemId", "Invalid PoolNum %d", 109, SUPOS_SHMEM_EDETACH);
    SupOS_ShMemSlot &slot = SupOS_ShMemArray[id];
    if (slot.Base != start) {
        SUPER_HALT_REGION_U5701("SupOS_ShMemArray[ShMemId].Base == Base", KOVA_COMP_SUPOS, 111,
                                "Base Address mismatch %p %p", slot.Base, static_cast<void *>(start));
        INFTR_RETURN_RC(SUPOS_SHMEM_EDETACH);
    }
    if (slot.MapHandle < 0) { // destroyed in this process: the range may belong to another mapping now
        setError(error, EBADF);
        INFTR_RETURN_RC(SUPOS_SHMEM_EDETACH);
    }
    const int rc = (id == SUPOS_POOL_REGION && guardPages) ? protectGuards(start, slot.Size, PROT_NONE)
                                                           : mprotect(start, slot.Size, PROT_NONE);
    if (rc != 0) {
        setError(error, errno);
        INFTR_RETURN_RC(SUPOS_SHMEM_EDETACH);
    }
    if (id == SUPOS_POOL_REGION) regionPoolDetached = true;
    INFTR_RETURN_RC(0);
}

namespace {

// Attach without an address: pool id (a heap-debugging area) mapped by name wherever the system places it;
// mapped once per process, made accessible again by later calls. Each private pool's slot has an area of its
// own, so the id names the pool (one pool for all would mix the slots' records).
uint32_t attachByName(int32_t id, void **userAreaResult, int32_t *error) {
    SupOS_ShMemSlot &slot = SupOS_ShMemArray[id];
    if (slot.MapHandle < 0) {
        char name[SUPOS_SHMEM_NAME_SIZE];
        uint64_t size = 0;
        const int fd = poolName(id, name) ? supos_shm::openObject(name, &size) : -1;
        if (fd < 0) return setError(error, errno), SUPOS_SHMEM_EMAP;
        void *start = nullptr;
        if (size < HEADER || size > UINT32_MAX)
            errno = EINVAL;
        else
            start = supos_shm::mapObject(fd, nullptr, size, false);
        if (start == nullptr) {
            const int e = errno;
            close(fd);
            return setError(error, e), SUPOS_SHMEM_EMAP;
        }
        slot.Size = uint32_t(size);
        slot.Base = start;
        slot.MapHandle = fd;
    } else if (mprotect(slot.Base, slot.Size, PROT_READ | PROT_WRITE) != 0) {
        return setError(error, errno), SUPOS_SHMEM_EMAP;
    }
    if (userAreaResult != nullptr) *userAreaResult = static_cast<char *>(slot.Base) + HEADER;
    return 0;
}

} // namespace

KOVA_EXPORT uint32_t SupOS_SharedMemAttach(int32_t id, void *userArea, void **userAreaResult,
                                           int32_t *error) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d, %p, %p, %p)", id, userArea, static_cast<void *>(userAreaResult),
                static_cast<void *>(error));
    char *start = startOf(id, userArea);
    SUPOS_CHECK_POOL(id, "ShMemId", "Invalid ShMemId %d", 113, SUPOS_SHMEM_EMAP);
    if (userArea == nullptr) {
        if (isRegionAddressed(id)) { // mapped at their fixed addresses only
            setError(error, EINVAL);
            INFTR_RETURN_RC(SUPOS_SHMEM_EMAP);
        }
        INFTR_RETURN_RC(attachByName(id, userAreaResult, error));
    }
    SupOS_ShMemSlot &slot = SupOS_ShMemArray[id];
    if (slot.Base != start) {
        SUPER_HALT_REGION_U5701("SupOS_ShMemArray[ShMemId].Base == InBase", KOVA_COMP_SUPOS, 115,
                                "Base Address mismatch %p %p", slot.Base, static_cast<void *>(start));
        INFTR_RETURN_RC(SUPOS_SHMEM_EMAP);
    }
    if (slot.MapHandle < 0) {
        setError(error, EBADF);
        INFTR_RETURN_RC(SUPOS_SHMEM_EMAP);
    }
    const int prot = PROT_READ | PROT_WRITE;
    const int rc = (id == SUPOS_POOL_REGION && guardPages) ? protectGuards(start, slot.Size, prot)
                                                           : mprotect(start, slot.Size, prot);
    if (rc != 0) {
        setError(error, errno);
        INFTR_RETURN_RC(SUPOS_SHMEM_EMAP);
    }
    if (id == SUPOS_POOL_REGION) regionPoolDetached = false;
    if (userAreaResult != nullptr) *userAreaResult = userArea;
    INFTR_RETURN_RC(0);
}

KOVA_EXPORT uint32_t SupOS_SharedMemAttachInRdMode(int32_t id, void *userArea, void **userAreaResult,
                                                   int32_t *error) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d, %p, %p, %p)", id, userArea, static_cast<void *>(userAreaResult),
                static_cast<void *>(error));
    INFTR_RETURN_RC(0);
}

KOVA_EXPORT uint32_t SupOS_SharedMemDestroy(int32_t id, int32_t *error) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d, %p)", id, static_cast<void *>(error));
    SUPOS_CHECK_POOL(id, "ShMemId", "Invalid ShMemId %d", 117, SUPOS_SHMEM_ECLOSE);
    SupOS_ShMemSlot &slot = SupOS_ShMemArray[id];
    // Without an open object there is nothing of ours to unmap, and the descriptor number may be another's.
    if (slot.MapHandle < 0) {
        setError(error, EBADF);
        INFTR_RETURN_RC(SUPOS_SHMEM_ECLOSE);
    }
    uint32_t rc = 0;
    if (munmap(slot.Base, slot.Size) != 0) {
        setError(error, errno);
        rc = SUPOS_SHMEM_ECLOSE;
    }
    if (close(slot.MapHandle) != 0 && rc == 0) {
        setError(error, errno);
        rc = SUPOS_SHMEM_ECLOSE;
    }
    // The slot is empty again: a base left behind would let a later attach or detach pass its address check
    // and change the protection of memory that is no longer this pool's.
    slot = SupOS_ShMemSlot{};
    if (id == SUPOS_POOL_REGION) regionPoolDetached = false;
    INFTR_RETURN_RC(rc);
}

KOVA_EXPORT uint32_t SupOS_SharedMemUnlink(int32_t pool, int32_t *error) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d, %p)", pool, static_cast<void *>(error));
    SUPOS_CHECK_POOL(pool, "PoolNum", "Invalid PoolNum %d", 119, SUPOS_SHMEM_ECLOSE);
    char name[SUPOS_SHMEM_NAME_SIZE];
    if (!poolName(pool, name) || supos_shm::unlinkObject(name) != 0) {
        setError(error, errno);
        INFTR_RETURN_RC(SUPOS_SHMEM_ECLOSE);
    }
    INFTR_RETURN_RC(0);
}
