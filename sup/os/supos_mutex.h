// System mutex records: the lowest layer of a region mutex. A record in region memory names a system mutex
// by a region-unique serial (or, for named records, by its name); every process keeps a cache of the handles
// it has opened. A dead owner's mutex is taken over, and another thread of the owning process may release a
// lock it does not hold by leaving a hand-over request (bit 0x100 of Type) that the owner collects.
#pragma once

#include "base/kovabase.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

// Answers of SupOS_GetMutexState.
enum : int32_t {
    SUPOS_MUTEXSTATE_FREE = 0,
    SUPOS_MUTEXSTATE_OWNED_BY_PROCESS = 1,
    SUPOS_MUTEXSTATE_OWNED_BY_OTHER = 2,
    SUPOS_MUTEXSTATE_NAMED = 3,
};

// Size of a system mutex name buffer (SupOS_MutexName), terminator included.
#define SUPOS_MUTEX_NAME_SIZE 64

// Failures these detect end in the assertion chain (A57A: the task abends; U58400: the region halts); none
// returns an error code. Every call sets up the process's statics on first use: the own process id
// (TasTA_MyTCA()->AppSrvId) and the region name (SupPR_GetNames(0)) are read then and kept.

// Type bits 0: destroys the record. Otherwise gives it a fresh system mutex (serial from the region control
// area) and resets its ownership; the caller must not hold the record.
KOVA_EXPORT void SupOS_MutexInit(SupPR_Mutex *mutex, uint32_t type);
// Returns once the calling thread holds the record. A second lock by the owning thread returns only when
// another thread of the process has asked to release it (hand-over), leaving the count as it was.
KOVA_EXPORT void SupOS_MutexLock(SupPR_Mutex *mutex);
// 1 when the mutex was taken or a pending hand-over was collected, 0 when another thread holds it.
KOVA_EXPORT int32_t SupOS_MutexTryLock(SupPR_Mutex *mutex);
// Releases one lock of the calling thread; from another thread of the owning process records a hand-over;
// from another process takes over (and releases) a mutex whose owner died, else does nothing.
KOVA_EXPORT void SupOS_MutexUnlock(SupPR_Mutex *mutex);
// SupOS_MutexUnlock without assertions: 1 when nothing was held, the lock was released or the hand-over was
// recorded; 0 when the release failed or the mutex belongs to another live process.
KOVA_EXPORT int32_t SupOS_MutexTryUnlock(SupPR_Mutex *mutex);
// Whether the calling thread of this process holds mutex (a lock taken, not yet given back).
KOVA_EXPORT bool SupOS_MutexHeldByCaller(const SupPR_Mutex *mutex);
// For a record about to end: 1 when it is free or was held by a thread of another process that has died (the
// dead hold is taken over and given back, whatever the type); 0 when a live thread or the caller's process
// holds it.
KOVA_EXPORT int32_t SupOS_MutexReleaseDeadHold(SupPR_Mutex *mutex);
// SUPOS_MUTEXSTATE_*: named for a named record, else free, owned by process id processId, or by another.
KOVA_EXPORT int32_t SupOS_GetMutexState(SupPR_Mutex *mutex, uint32_t processId);
// Releases what the calling thread holds of the record, then deletes it (Type and Serial 0).
KOVA_EXPORT void SupOS_MutexDestroy(SupPR_Mutex *mutex);
// This process's handle of the record's system mutex, opened and cached when it has none; the entry is not
// old before now + extension milliseconds.
KOVA_EXPORT uint32_t SupOS_MutexAccessHandle(SupPR_Mutex *mutex, uint32_t extension);
// Cache maintenance: files handle under the record's serial; drops (and closes) the record's entry.
KOVA_EXPORT void SupOS_MutexAddHandle(SupPR_Mutex *mutex, uint32_t handle, uint32_t extension);
KOVA_EXPORT void SupOS_MutexDropHandle(SupPR_Mutex *mutex);
// Writes the system mutex name into buffer (SUPOS_MUTEX_NAME_SIZE bytes): "kova.named.mutex." and the first
// 12 characters of name when named is nonzero and name begins with neither NUL nor blank, else "kova.",
// region, ".mutex." and eight letters 'a'-'p' from the serial's nibbles, lowest first. Returns buffer.
KOVA_EXPORT char *SupOS_MutexName(char *buffer, const char *region, uint32_t serial, const char *name,
                                  int32_t named);

// Where a process begins to use a region's mutexes (the package set-up of the process that makes the
// region control area, or a process that takes up a region after using another): when the region name or
// its arena changed since the layer took a region up (the arena's object was removed, or the host-wide one
// is to be another), closes every handle this process has open and both arenas, so that the next call
// opens the new region's, and reads the region's name and security attributes again; in any case reads
// this process's application-server id again. The caller holds no region mutex, and no other thread of
// the process uses one meanwhile: their handles go invalid.
KOVA_EXPORT void SupOS_MutexTakeUpRegion(void);

// Unlinks the shared object that holds the system mutexes of region. For region end and before a cold
// start: the caller must know that no process of the region is alive (the region lock file says so).
// region NULL unlinks the host-wide object of named mutexes, which only a host with no live region may do.
// Processes that still have an object mapped keep using their copy. Returns 0 (also when there was none)
// or the system error number.
KOVA_EXPORT int32_t SupOS_MutexArenaRemove(const char *region);

// Within the library: the lock, try-lock and unlock above without a call through the export table and
// without trace records of their own, for the region mutex layer, which takes one on every region mutex
// operation and traces the call itself.
namespace supos {
void MutexLock(SupPR_Mutex *mutex);
int32_t MutexTryLock(SupPR_Mutex *mutex);
void MutexUnlock(SupPR_Mutex *mutex);
} // namespace supos
