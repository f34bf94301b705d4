// Region mutexes: 60-byte records in region memory, each tied to a named system mutex (sup/os) and chained
// in one of five chains whose heads live in the region control area. Crucial mutexes switch thread
// cancellation off while held; the death of their holder halts the region.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"

#include <cstdint>

struct TCA;

enum : uint32_t {
    SUPPR_MUTEXTYPE_UNINIT = 0,
    SUPOS_MUTEXTYPE_DELETED = 0,
    SUPPR_MUTEXTYPE_CRUCIAL = 1,
    SUPPR_MUTEXTYPE_NONCRUCIAL = 2,
    SUPPR_MUTEXTYPE_NAMED = 4,
    SUPPR_MUTEXTYPE_MASK = 0xF,
    SUPPR_MUTEX_ALTSECURITY = 0x20, // create the system mutex with security attributes of kind 8, not 9
    SUPPR_MUTEX_HANDOVER = 0x100,   // another thread of the owning process asked to release it
    SUPOS_MUTEX_UNOWNED = 0,
    SUPPR_MUTEX_CHAINS = 5,
};

struct SupPR_Mutex {
    uint32_t Type;
    uint32_t OwnerProcess; // application-server id of the owning process, 0 when free
    uint32_t OwnerThread;  // system thread id of the owner
    uint32_t Serial;       // names the system mutex; 0 after destruction
    uint32_t Handle;       // the owner's handle of the system mutex (a token, meaningful in that process)
    uint32_t LockCount;
    char Name[16]; // named mutexes: first 12 characters significant
    RegionPtr<SupPR_Mutex> Next;
    RegionPtr<SupPR_Mutex> Prev;
    char Signature[8];             // "QMV" + four digits + "M", not terminated
    RegionPtr<SupPR_Mutex> Shared; // in a copy of a named mutex: the chained record it copies
};
KOVA_LAYOUT_SIZE(SupPR_Mutex, 60);
KOVA_LAYOUT_AT(SupPR_Mutex, Name, 24);
KOVA_LAYOUT_AT(SupPR_Mutex, Next, 40);
KOVA_LAYOUT_AT(SupPR_Mutex, Signature, 48);
KOVA_LAYOUT_AT(SupPR_Mutex, Shared, 56);

// A region mutex's signature, written once: beside the field that holds the mutex (inside its struct), and
// passed to SupPR_MutexInit as Struct::FieldSignature. scripts/check-locks.py checks doc/locks.md against
// these and refuses a signature written anywhere else.
#define SUPPR_MUTEX_SIGNATURE(field, text) static constexpr char field##Signature[] = text

#define SUPPR_MUTEX_TYPE_VALUE(m) ((m)->Type & SUPPR_MUTEXTYPE_MASK)
#define SUPPR_MUTEX_OWNER_VALUE(m) ((m)->OwnerProcess)

// Whether type (a record's SUPPR_MUTEX_TYPE_VALUE) is one a live record can have.
inline bool SupPR_MutexTypeValid(uint32_t type) {
    return type == SUPPR_MUTEXTYPE_CRUCIAL || type == SUPPR_MUTEXTYPE_NONCRUCIAL ||
           type == SUPPR_MUTEXTYPE_NAMED;
}

// Asks for the record's line in this processor's cache for writing. A locker reads the record (type, serial,
// owner fields) and then, once it holds it, writes the owner fields; the line was last written by another
// processor's holder, so without this it moves twice: once to be read, once more to be written.
inline void SupPR_MutexPrefetchForWrite(const SupPR_Mutex *m) {
#if defined(__x86_64__)
    asm volatile("prefetchw %0" : : "m"(*reinterpret_cast<const char *>(m)));
#else
    __builtin_prefetch(m, 1);
#endif
}

// The one walk over a chain: visits from (a head or a member) and each record after it through Next until
// visit answers true; returns that record, or null at the end of the chain. The caller holds the chain's
// head, or knows that nobody relinks the chain meanwhile. visit may release the record it is given: Next is
// read afterwards, and a release leaves the links alone.
template <class Visit> SupPR_Mutex *SupPR_WalkMutexChain(SupPR_Mutex *from, Visit &&visit) {
    for (SupPR_Mutex *m = from; m != nullptr; m = m->Next)
        if (visit(m)) return m;
    return nullptr;
}

// ---- the region mutex API ----
// Every call needs region memory attached (the record and the chain heads live there) and this process's
// application-server id set (TasTA_MyTCA()->AppSrvId, the owner id the records carry). None returns an error
// code: a fault ends in the assertion chain, either as an A57A abend of the calling task (SUPER_HALT_TASK:
// the process error is raised in the calling thread, the call does not return) or as a region halt. The lock
// order of all region mutexes is in doc/locks.md.

// Sets up the five chain heads in the region control area as crucial mutexes with empty chains. Once per
// region, by the process that makes the region control area, before any other call; the process's system
// mutex layer takes the region up here (SupOS_MutexTakeUpRegion), so the caller holds no region mutex.
// Without a region control area: A57A.
KOVA_EXPORT void SupPR_MutexPackageInit(void);
// Gives mutex a fresh system mutex, type (SUPPR_MUTEXTYPE_CRUCIAL, _NONCRUCIAL or _NAMED, optionally with
// SUPPR_MUTEX_ALTSECURITY) and signature (8 characters, not terminated; shorter texts are padded with NULs),
// and links it at the front of its type's chain. The caller must not hold the chain's head nor the record;
// the record must be uninitialised or terminated (type 0). A named record whose name is already chained
// becomes a copy of the chained record (Shared names it) and is not linked again. A57A for another type, a
// null record or a record that still has a type.
KOVA_EXPORT void SupPR_MutexInit(SupPR_Mutex *mutex, uint32_t type, const char *signature);
// SupPR_MutexInit for records that several processes may set up: a record that already has a type is left
// as it is (the type test is made under the chain's head, so one process wins).
KOVA_EXPORT void SupPR_MutexInitOnce(SupPR_Mutex *mutex, uint32_t type, const char *signature);
// Unlinks mutex from its chain and destroys its system mutex (type 0 afterwards; it may be initialised
// again). The record must be free (no owner): a held record, a null record or broken chain links abend the
// task (A57A) with the chain unchanged; a record of an impossible type halts the region (U5701). The caller
// must not hold the chain's head.
KOVA_EXPORT void SupPR_MutexTerminate(SupPR_Mutex *mutex);
// Returns once the calling thread holds mutex. A lock of a record the calling thread already holds does
// not nest: it waits until another thread of the process hands one lock back (SupPR_MutexUnlockFP from that
// thread). A dead holder's lock is taken over, crucial or not. A crucial mutex taken by a task of an
// application server switches the thread's cancellation off until its last crucial mutex goes, and a task
// that is to be purged and holds no crucial mutex parks here for good (its thread is cancelled). A null
// record or one of an impossible type: A57A.
KOVA_EXPORT void SupPR_MutexLockFP(SupPR_Mutex *mutex);
// Takes mutex when that needs no wait: 1 when the calling thread now holds it (also when it already held
// it and another thread of the process had asked to hand it back), 0 when another thread or process holds
// it (nothing changed). A noncrucial mutex whose holder died is taken over (1); a crucial one halts the
// region (U58400), since nobody can say what its holder left half done. Failures as SupPR_MutexLockFP.
KOVA_EXPORT int32_t SupPR_MutexTryLockFP(SupPR_Mutex *mutex);
// The set-up of an application server's crucial-lock accounting, made otherwise at its first crucial lock:
// called while the process has one thread, where the kernel's barrier across its threads registers at no
// cost (with a second thread the registration waits a scheduler grace period, tens of milliseconds).
KOVA_EXPORT void SupPR_CrucialSetUp(void);
// Releases one lock of the calling thread. Called by another thread of the owning process it asks the owner
// to hand the mutex back instead (the owner's waiting second lock returns); from another process it takes
// over and releases a mutex whose holder died, and otherwise changes nothing. A record nobody holds is left
// alone. A null record, or a release the system refuses: A57A.
KOVA_EXPORT void SupPR_MutexUnlockFP(SupPR_Mutex *mutex);
// The forced purge's wait for a task to leave its crucial sections: sets the task's PurgeRequested (so its
// next crucial lock that holds none parks) and waits up to timeoutMs on CrucialLockCond while the crucial
// mutexes the process's threads hold or are taking for tca are more than 0. 1 when none are left, else 0
// (and 0 for a null area); the count it found last is left in CrucialHeld. Once it finds none it sets
// PurgeRequested to 2: every crucial lock with accounting parks from then on. The request must be made this
// way, not by a plain store: the lock paths count without a locked step and rely on the barrier this call
// runs after the request. Run on another thread than the task's.
KOVA_EXPORT int32_t SupPR_CrucialPurgeWait(TCA *tca, uint32_t timeoutMs);
// A thread of a task being force-purged waits here, holding no crucial mutex, with cancellation on inside a
// handler of its own, for the purge's cancel; the cancel ends the thread (only it), with cancellation off.
// A task to be purged parks here at its next crucial lock.
KOVA_EXPORT [[noreturn]] void SupPR_ParkForPurge(void);
// The crucial mutexes the process's threads hold or are taking for tca, now (0 for a null area); also left
// in CrucialHeld. Each thread keeps its own count, so this adds them up across the process (after a
// barrier over its threads): for the purge and diagnostics, not for a hot path.
KOVA_EXPORT int32_t SupPR_CrucialHeldCount(TCA *tca);
// For a named record: looks for another chained record of the same name (all 16 bytes compared); when there
// is one, copies it into mutex, sets Shared to it and returns 0. Returns 1 otherwise (and for records of
// other types), with Shared cleared. The caller holds the named chain's head, or accepts that the answer
// may be out of date at once.
KOVA_EXPORT int32_t SupPR_MutexMatchName(SupPR_Mutex *mutex);

// Whether the calling thread of this process holds mutex now (false for a null record). Cheap, but not for
// a hot path: contracts assert it through SUPPR_ASSERT_HELD, which only builds with KOVA_CONTRACTS on (every
// build but Release).
KOVA_EXPORT bool SupPR_MutexHeldByMe(const SupPR_Mutex *mutex);
// Whether the calling thread holds a region mutex now. The unlock that ends the last
// (SupPR_MutexUnlockFP) writes the lines for a queue that the error log kept meanwhile
// (SupER_FlushKeptLines).
KOVA_EXPORT bool SupPR_ThreadHoldsMutex(void);
// The failure of SUPPR_ASSERT_HELD: abends the calling task (A57A) naming the mutex and the caller.
KOVA_EXPORT void SupPR_MutexNotHeld(const char *what, const char *function, int line, const char *file);
// The first line of a function whose contract says "with mutex held".
#ifdef KOVA_CONTRACTS
#define SUPPR_ASSERT_HELD(mutex)                                                                             \
    (SupPR_MutexHeldByMe(mutex)                                                                              \
         ? (void)0                                                                                           \
         : SupPR_MutexNotHeld("SupPR_MutexHeldByMe(" #mutex ")", __func__, __LINE__, __FILE__))
#else
#define SUPPR_ASSERT_HELD(mutex) ((void)0)
#endif

// A region mutex held by a scope: locked when made, unlocked once when the scope ends (an abend's unwinding
// included) unless unlock() gave it back first. lock() takes it again after an unlock(); a condition wait
// releases and retakes it through mutex() while the hold stays the scope's. Costs the two calls it wraps.
class SupPR_MutexHold {
  public:
    explicit SupPR_MutexHold(SupPR_Mutex *mutex) : mutex_(mutex) { SupPR_MutexLockFP(mutex_); }
    ~SupPR_MutexHold() {
        if (held_) SupPR_MutexUnlockFP(mutex_);
    }
    SupPR_MutexHold(const SupPR_MutexHold &) = delete;
    SupPR_MutexHold &operator=(const SupPR_MutexHold &) = delete;
    void unlock() {
        held_ = false;
        SupPR_MutexUnlockFP(mutex_);
    }
    void lock() {
        SupPR_MutexLockFP(mutex_);
        held_ = true;
    }
    // Ends the hold without an unlock, for a wait that gave the mutex up and did not take it again.
    void disown() { held_ = false; }
    bool held() const { return held_; }
    SupPR_Mutex *mutex() const { return mutex_; }

  private:
    SupPR_Mutex *mutex_;
    bool held_ = true;
};

// ---- recovery and diagnostics ----

// With KOVA_CHECKLOCKS_ON_FREE set (a hunt for storage that goes with a chained record in it; the region
// runs slower): false, after a report to standard error naming the record, tag and the caller's stack, when
// a record of any chain lies in [from, to). Always true without the setting. Takes each chain head in turn.
KOVA_EXPORT bool SupPR_MutexNoneChainedIn(const void *from, const void *to, const char *tag);

// SupPR_MutexNotDumped's answer for a record the dump must not write as a plain member.
#define SUPPR_MUTEX_NOT_DUMPED 0x1C20000Au

// After region process processId (its application-server id) died: releases the noncrucial mutexes it held;
// one of its crucial mutexes (a chain head included) halts the region (U5655); named ones are left to their
// next locker. Its waits on region conditions are taken off their chains and their elements disposed of, so
// call it before the id is given to another process.
KOVA_EXPORT void SupPR_MutexCleanUp(uint32_t processId);
// Releases mutex, whose holder died; head, when not null, is the chain head the caller holds, released
// before a crucial record halts the region (U5655) or a record of an invalid type abends the task (A57A).
KOVA_EXPORT void SupPR_CleanupSingleMutex(SupPR_Mutex *mutex, SupPR_Mutex *head);
// Forced purge: releases every noncrucial mutex of the calling process; one another thread of the process
// holds gets a hand-over request instead. Crucial and named mutexes stay held.
KOVA_EXPORT void SupPR_NoncrucialMutexCleanUp(void);
// Checks the back links of the five chains; at the first broken one writes four lines naming text and the
// member to standard error and stops the calling thread for good, holding that chain's head.
KOVA_EXPORT void SupPR_MutexChainTest(const char *text);
// 0 when mutex may be written by the dump after previous; SUPPR_MUTEX_NOT_DUMPED when it is of type 0 or
// its chain meets it before previous (the chain loops).
KOVA_EXPORT uint32_t SupPR_MutexNotDumped(SupPR_Mutex *previous, SupPR_Mutex *mutex);
// The locking component's dump routine: taskDump nonzero writes records 3347 and 3353 (the memory share
// lock), 0 writes record 3347 and every chain record (3348; 3351 for the member where a chain loops, which
// ends the walk). Returns 0, or the dump writer's first failure.
KOVA_EXPORT uint32_t SupPR_Dump(int32_t taskDump);
