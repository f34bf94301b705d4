// Inside the system mutex layer: the process statics shared by the record operations and the handle cache,
// and the system mutex objects they are built on (slots of a shared arena, reached through 32-bit tokens).
// Nothing here is exported.
#pragma once

#include "sup/os/src/supos_sysarena.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_security.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <time.h>

namespace supos {

// ---- process statics, set up once by the first call of any operation ----
struct MutexStatics {
    uint32_t OwnProcess;            // application-server id when first called (0 without a TCA)
    char Region[256];               // region name when first called
    uint32_t Timeout;               // KOVA_MUTEX_TIMEOUT, milliseconds
    bool Debug;                     // KOVA_MUTEX_DEBUG present
    SupOS_SecurityAttributes Attr9; // region access: the default for system mutexes
    SupOS_SecurityAttributes Attr8; // records with SUPPR_MUTEX_ALTSECURITY
    std::recursive_mutex Section;   // the critical section: cache and owner fields
    uint32_t Capacity = 0;
    uint32_t Count = 0;
    SupOS_MutexHandleEntry *Entries = nullptr;
    uint32_t LastSweep = 0;
};
// Set up once; the pointer is the fast path every operation takes.
extern std::atomic<MutexStatics *> StaticsReady;
MutexStatics &StaticsSetUp();
inline MutexStatics &Statics() {
    MutexStatics *s = StaticsReady.load(std::memory_order_acquire);
    return __builtin_expect(s != nullptr, 1) ? *s : StaticsSetUp();
}

// Tick count: milliseconds of the monotonic clock, wrapping like the 32-bit original. Compare with signed
// differences only. The coarse clock is cheap enough for every lookup; its few milliseconds of resolution
// are finer than the tick count this stands for.
inline uint32_t TickNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<uint32_t>(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

// The calling thread's system thread id, kept per thread (a forked child forgets its parent's).
extern __thread uint32_t SelfThreadId __attribute__((tls_model("initial-exec")));
uint32_t SelfThreadSetUp();
inline uint32_t SelfThread() {
    const uint32_t id = SelfThreadId;
    return __builtin_expect(id != 0, 1) ? id : SelfThreadSetUp();
}

// Record fields that other threads of the process read without holding the system mutex (the hand-over
// test, the sweep) are read and written a word at a time: plain moves, never torn, never data races.
inline uint32_t Peek(const uint32_t &field) {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(field)).load(std::memory_order_relaxed);
}
inline void Poke(uint32_t &field, uint32_t value) {
    std::atomic_ref<uint32_t>(field).store(value, std::memory_order_relaxed);
}

// A name that names a system mutex: it begins with neither NUL nor blank.
inline bool NameUsable(const char *name) {
    return name != nullptr && name[0] != 0 && name[0] != ' ';
}
// The name rule of lookup: named form for a named record with a usable name.
inline bool RecordIsNamed(const SupPR_Mutex *mutex) {
    return SUPPR_MUTEX_TYPE_VALUE(mutex) == SUPPR_MUTEXTYPE_NAMED && NameUsable(mutex->Name);
}
// Handle of the record's entry with the caller holding Section (the body of SupOS_MutexAccessHandle).
uint32_t AccessHandleLocked(MutexStatics &s, SupPR_Mutex *mutex, uint32_t extension);

// ---- system mutexes ----
// A handle is a token: bit 31 the arena (0 the region's, 1 the host-wide one of named mutexes), bits 30-15
// the slot's generation, bits 14-0 the slot index + 1; never 0. A token is valid in this process while the
// process has it open and the slot has not been reused.
enum WaitResult { WAIT_OK, WAIT_ABANDONED, WAIT_TIMEOUT, WAIT_FAILED };

// Creates the system mutex of name (in the named arena when named), not owned, or opens it when it exists
// (*existed then true). attributes decide the protection when this call creates the arena itself. Returns 0
// with *handle, or a system error number (ENOSPC: the arena is full).
int SysCreate(const char *name, bool named, const SupOS_SecurityAttributes &attributes, uint32_t *handle,
              bool *existed);
// Closes one open of handle in this process: 0, or EBADF when it is not a valid handle.
int SysClose(uint32_t handle);

inline bool SysValid(uint32_t handle) {
    uint32_t index;
    Arena *a = ArenaOfToken(handle, &index);
    if (a == nullptr) return false;
    const uint32_t word = a->Local[index].load(std::memory_order_relaxed);
    return (word >> 16) == TokenGeneration(handle) && (word & 0xFFFFu) != 0;
}

// pthread_mutex_clocklock with a relative limit: its result.
int SysTimedLock(pthread_mutex_t *m, uint32_t timeoutMs);

// Waits for the mutex at most timeoutMs (0: just tries). WAIT_OK and WAIT_ABANDONED leave the caller owning
// it (an abandoned mutex is made consistent first); WAIT_FAILED sets *error (EBADF: invalid handle).
inline WaitResult SysWait(uint32_t handle, uint32_t timeoutMs, int *error) {
    if (!SysValid(handle)) {
        *error = EBADF;
        return WAIT_FAILED;
    }
    pthread_mutex_t *m = &ArenaOf(TokenNamed(handle)).Slots[TokenIndex(handle)].Mutex;
    int rc = pthread_mutex_trylock(m);
    if (rc == EBUSY && timeoutMs > 0) rc = SysTimedLock(m, timeoutMs);
    switch (rc) {
    case 0:
        return WAIT_OK;
    case EOWNERDEAD:
        // Without this the next release leaves the mutex unusable for good (ENOTRECOVERABLE).
        pthread_mutex_consistent(m);
        return WAIT_ABANDONED;
    case EBUSY:
    case ETIMEDOUT:
        return WAIT_TIMEOUT;
    default:
        *error = rc;
        return WAIT_FAILED;
    }
}

// Releases one lock the calling thread holds: 0, or EPERM when it holds none, EBADF for a bad token. No
// validity test: a thread that holds the mutex may always let it go, and one that does not gets EPERM.
inline int SysRelease(uint32_t handle) {
    uint32_t index;
    Arena *a = ArenaOfToken(handle, &index);
    return a != nullptr ? pthread_mutex_unlock(&a->Slots[index].Mutex) : EBADF;
}

// For tests: whether a system mutex of name exists; slots in use; whether this process created the arena.
bool SysExists(const char *name, bool named);
uint32_t SysSlotsInUse(bool named);
bool SysArenaCreatedHere(bool named);
// For tests: the host-wide arena's object name (call before the first named mutex of the process).
void SysUseNamedArena(const char *shmName);
// Handle of the cache entry filed under serial, 0 when none.
uint32_t CacheHandleOf(uint32_t serial);

} // namespace supos
