// Inside the system mutex layer: the process statics shared by the record operations and the handle cache,
// and the system mutex objects they are built on (slots of a shared arena, reached through 32-bit tokens).
// Nothing here is exported.
#pragma once

#include "sup/os/src/supos_sysarena.h"
#include "sup/os/src/supos_syslock.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_security.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <time.h>

namespace supos {

// ---- the handle cache ----
// The handles this process has open, each filed under the serial of its record: first in a slot of the front,
// which a serial indexes directly, else (that slot taken by another serial) in an open-addressed table. A
// record's serial is drawn anew for each life, so the serial the slot holds is its check. Written only under
// Section; the lock paths read it without a lock.

// A front slot: serial and handle in one word, so that a lock-free reader takes both or neither.
struct alignas(16) FrontEntry {
    std::atomic<uint64_t> Key{0};    // serial << 32 | handle; 0 when free
    std::atomic<uint32_t> Expiry{0}; // tick count (ms) before which the entry is not old
};
constexpr uint32_t kFrontSlots = 8192; // serials are dense: a process's records spread over them
constexpr uint32_t kFrontMask = kFrontSlots - 1;
inline uint64_t FrontKey(uint32_t serial, uint32_t handle) {
    return (uint64_t(serial) << 32) | handle;
}

// A table slot, read by the lookups only when Seq (odd while a writer is at it) is even and unchanged
// across the reads. Handle 0 marks a free slot.
struct SupOS_MutexHandleEntry {
    std::atomic<uint32_t> Seq{0};
    std::atomic<uint32_t> Serial{0};           // the record's serial when the entry was made
    std::atomic<uint32_t> Handle{0};           // the system handle (token)
    std::atomic<uint32_t> Expiry{0};           // tick count (ms) before which the entry is not old
    std::atomic<SupPR_Mutex *> Mutex{nullptr}; // the record in region memory
};

// The table behind the front (linear probing from the serial's hash, at most half full). A table that a
// bigger one replaced is kept, never freed: a lock-free lookup may still be reading it.
struct MutexHandleTable {
    uint32_t Mask = 0; // slots - 1, slots a power of two
    SupOS_MutexHandleEntry *Slots = nullptr;
    MutexHandleTable *Replaced = nullptr;
};

// ---- process statics, set up once by the first call of any operation ----
struct MutexStatics {
    uint32_t OwnProcess;            // application-server id when first called (0 without a TCA)
    char Region[256];               // region name when first called
    uint32_t Timeout;               // KOVA_MUTEX_TIMEOUT, milliseconds
    bool Debug;                     // KOVA_MUTEX_DEBUG present
    SupOS_SecurityAttributes Attr9; // region access: the default for system mutexes
    SupOS_SecurityAttributes Attr8; // records with SUPPR_MUTEX_ALTSECURITY
    std::recursive_mutex Section;   // the critical section: every change of the cache
    FrontEntry Front[kFrontSlots];
    SupPR_Mutex *FrontMutex[kFrontSlots] = {}; // the record of each front entry, for the sweep
    uint64_t FrontUsed[kFrontSlots / 64] = {}; // a bit a front entry: the sweep visits only those
    std::atomic<MutexHandleTable *> Table{nullptr};
    uint32_t Count = 0;                 // entries in Front and Table
    uint32_t TableCount = 0;            // entries in Table
    uint32_t SweepAt = 0;               // Count at which a sweep is due whatever the clock says
    std::atomic<uint32_t> LastSweep{0}; // tick of the last sweep
    std::atomic<uint32_t> Now{0};       // the tick count last read by any lookup of the process
};
// Set up once; the pointer is the fast path every operation takes.
extern std::atomic<MutexStatics *> StaticsReady;
MutexStatics &StaticsSetUp();
// The region's part of the statics: this process's application-server id, the region name and the
// security attributes of its system mutexes, read now.
void TakeRegion(MutexStatics &s);
// With Section: closes every handle of the cache and empties it. No thread may be using one.
void DropAllHandles(MutexStatics &s);
inline MutexStatics &Statics() {
    MutexStatics *s = StaticsReady.load(std::memory_order_acquire);
    return __builtin_expect(s != nullptr, 1) ? *s : StaticsSetUp();
}

// Tick count: milliseconds of the monotonic clock, wrapping like the 32-bit original. Compare with signed
// differences only. The coarse clock's few milliseconds of resolution are finer than the tick count this
// stands for.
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

// Lookups a thread makes on the lock paths before it reads the clock again: a sweep can only be due when
// a clock read says so, and a thread that locks this often reads it often enough. A miss reads it always.
constexpr uint32_t kLookupsPerClockRead = 64;
extern __thread uint32_t LookupsToClock __attribute__((tls_model("initial-exec")));
// Reads the clock into MutexStatics::Now and starts the thread's count again: whether a sweep is due.
bool ClockSaysSweep(MutexStatics &s);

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
// The handle of the record's entry, the cache's slow path: with Section, the clock read and the sweep when
// due, and the system mutex opened and filed when there is no entry. The body of SupOS_MutexAccessHandle.
uint32_t AccessHandleLocked(MutexStatics &s, SupPR_Mutex *mutex, uint32_t extension);
uint32_t AccessHandleSlow(MutexStatics &s, SupPR_Mutex *mutex, uint32_t extension);

inline uint32_t CacheHash(uint32_t serial) {
    return serial * 0x9E3779B1u; // serials are dense: spread them over the table
}

// The record's handle for the lock paths: no lock and no clock read on a hit, and no search for an entry of
// the front; the entry's Expiry moves to the process's last tick plus extension. A handle got this way may
// be closed by another thread's sweep at any time until the caller holds its mutex: the caller checks it
// with SysValid once it holds it (a sweep closes a handle only while it holds the mutex itself).
__attribute__((always_inline)) inline uint32_t LookupHandle(MutexStatics &s, SupPR_Mutex *mutex,
                                                            uint32_t extension) {
    const uint32_t serial = mutex->Serial;
    if (__builtin_expect(--LookupsToClock == 0, 0) && ClockSaysSweep(s))
        return AccessHandleSlow(s, mutex, extension);
    FrontEntry &f = s.Front[serial & kFrontMask];
    const uint64_t key = f.Key.load(std::memory_order_acquire);
    if (__builtin_expect(uint32_t(key >> 32) == serial && uint32_t(key) != 0, 1)) {
        const uint32_t expiry = s.Now.load(std::memory_order_relaxed) + extension;
        if (f.Expiry.load(std::memory_order_relaxed) != expiry)
            f.Expiry.store(expiry, std::memory_order_relaxed);
        return uint32_t(key);
    }
    if (MutexHandleTable *t = s.Table.load(std::memory_order_acquire)) {
        for (uint32_t i = CacheHash(serial) & t->Mask, probes = 0; probes <= t->Mask;
             i = (i + 1) & t->Mask, ++probes) {
            SupOS_MutexHandleEntry &e = t->Slots[i];
            const uint32_t seq = e.Seq.load(std::memory_order_acquire);
            const uint32_t handle = e.Handle.load(std::memory_order_relaxed);
            const uint32_t found = e.Serial.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if ((seq & 1u) != 0 || e.Seq.load(std::memory_order_relaxed) != seq || handle == 0) break;
            if (found != serial) continue;
            const uint32_t expiry = s.Now.load(std::memory_order_relaxed) + extension;
            if (e.Expiry.load(std::memory_order_relaxed) != expiry)
                e.Expiry.store(expiry, std::memory_order_relaxed);
            return handle;
        }
    }
    return AccessHandleSlow(s, mutex, extension);
}

// Takes the record's entry out of the cache when it still holds handle, a handle a wait found invalid.
void ForgetHandle(MutexStatics &s, SupPR_Mutex *mutex, uint32_t handle);

// ---- system mutexes ----
// A handle is a token: bit 31 the arena (0 the region's, 1 the host-wide one of named mutexes), bits 30-15
// the slot's generation, bits 14-0 the slot index + 1; never 0. A token is valid in this process while the
// process has it open and the slot has not been reused.

// Creates the system mutex of name (in the named arena when named), not owned, or opens it when it exists
// (*existed then true). attributes decide the protection when this call creates the arena itself. Returns 0
// with *handle, or a system error number (ENOSPC: the arena is full).
int SysCreate(const char *name, bool named, const SupOS_SecurityAttributes &attributes, uint32_t *handle,
              bool *existed);
// Closes one open of handle in this process: 0, or EBADF when it is not a valid handle.
int SysClose(uint32_t handle);

// Whether handle, a token of slot index of a, is open in this process and its slot not reused.
inline bool LocalValid(const Arena &a, uint32_t index, uint32_t handle) {
    const uint32_t word = a.Local[index].load(std::memory_order_relaxed);
    return (word >> 16) == TokenGeneration(handle) && (word & 0xFFFFu) != 0;
}

inline bool SysValid(uint32_t handle) {
    uint32_t index;
    Arena *a = ArenaOfToken(handle, &index);
    return a != nullptr && LocalValid(*a, index, handle);
}

// Waits for the mutex at most timeoutMs (0: just tries). WAIT_OK and WAIT_ABANDONED (a dead holder's taken
// over) leave the caller owning it; WAIT_FAILED sets *error (EBADF: not a slot's token).
// *valid says whether the handle was valid after the attempt: it stays so while the caller holds the mutex,
// since a sweep closes a handle only while it holds the mutex itself.
// self: the calling thread's id (SelfThread()).
inline WaitResult SysWait(uint32_t handle, uint32_t self, uint32_t timeoutMs, int *error, bool *valid) {
    uint32_t index;
    Arena *a = ArenaOfToken(handle, &index);
    if (a == nullptr) {
        *error = EBADF;
        *valid = false;
        return WAIT_FAILED;
    }
    const WaitResult r = LockAcquire(a->Slots[index].Lock, self, timeoutMs);
    *valid = LocalValid(*a, index, handle);
    return r;
}

// Releases one lock the calling thread holds: 0, or EPERM when it holds none, EBADF for a bad token. No
// validity test: a thread that holds the mutex may always let it go, and one that does not gets EPERM.
inline int SysRelease(uint32_t handle, uint32_t self) {
    uint32_t index;
    Arena *a = ArenaOfToken(handle, &index);
    return a != nullptr ? LockRelease(a->Slots[index].Lock, self) : EBADF;
}
inline int SysRelease(uint32_t handle) {
    return SysRelease(handle, SelfThread());
}

// Takes the mutex of a valid handle when no thread holds it, so that its handle can be closed with no
// thread of this process between its lookup and the owner update: true with the caller holding it once (a
// dead holder's taken over); false when it is held (by the caller too) or invalid.
bool SysHoldIfFree(uint32_t handle);

// For tests: whether a system mutex of name exists; slots in use; whether this process created the arena.
bool SysExists(const char *name, bool named);
uint32_t SysSlotsInUse(bool named);
bool SysArenaCreatedHere(bool named);
// For tests: the host-wide arena's object name (call before the first named mutex of the process).
void SysUseNamedArena(const char *shmName);
// Handle of the cache entry filed under serial, 0 when none.
uint32_t CacheHandleOf(uint32_t serial);

} // namespace supos
