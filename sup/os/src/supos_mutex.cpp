// System mutex records: creation, blocking lock, try-lock, unlock, state and destruction of the record that
// ties a region mutex to its system mutex. Owner fields are written only by the thread that holds the system
// mutex (or takes over a dead owner's); the hand-over bit is the one word another thread of the owner writes.
#include "sup/os/src/supos_mutexint.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <atomic>
#include <cstdio>

using namespace supos;

namespace {

void sleepMs(int ms) {
    const timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// The Type word is shared with another thread of the owning process (the hand-over bit).
std::atomic_ref<uint32_t> typeWord(SupPR_Mutex *m) {
    return std::atomic_ref<uint32_t>(m->Type);
}

bool ownedByCaller(const MutexStatics &s, const SupPR_Mutex *m, uint32_t self) {
    return Peek(m->OwnerProcess) == s.OwnProcess && Peek(m->OwnerThread) == self;
}

void setOwner(SupPR_Mutex *m, uint32_t process, uint32_t thread, uint32_t handle) {
    Poke(m->OwnerProcess, process);
    Poke(m->OwnerThread, thread);
    Poke(m->Handle, handle);
}

bool knownType(uint32_t type) {
    return type == SUPOS_MUTEXTYPE_DELETED || type == SUPPR_MUTEXTYPE_CRUCIAL ||
           type == SUPPR_MUTEXTYPE_NONCRUCIAL || type == SUPPR_MUTEXTYPE_NAMED;
}

// After a wait: the record no longer tells the truth about its holder.
bool stale(const MutexStatics &s, const SupPR_Mutex *m, WaitResult r, uint32_t self) {
    return r == WAIT_ABANDONED || (r == WAIT_OK && Peek(m->LockCount) != 0 && !ownedByCaller(s, m, self));
}

bool checkRecord(SupPR_Mutex *m, uint32_t msn) {
    if (m != nullptr) return true;
    SUPER_FAIL("(MutexP != NULL)", KOVA_COMP_SUPOS, msn, "A57A", SUPER_HALT_TASK,
               "Invalid Mutex (Address, Type) = (%p, %d)", static_cast<void *>(m), 0);
    return false;
}

void invalidType(SupPR_Mutex *m, uint32_t msn) {
    SUPER_FAIL("(LocalType == SUPOS_MUTEXTYPE_DELETED)", KOVA_COMP_SUPOS, msn, "A57A", SUPER_HALT_TASK,
               "Invalid Mutex (Address, Type) = (%p, %d)", static_cast<void *>(m),
               static_cast<int>(SUPPR_MUTEX_TYPE_VALUE(m)));
}

// The holder of a crucial mutex died and only a try-lock met it: nobody can say what it left half done.
void crucialOwnerDied(SupPR_Mutex *m, uint32_t msn) {
    SupER_StoreAbend(SupER_StrToAb("U58400", 0));
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV058400E, msn, static_cast<void *>(m));
    SupER_ServiceLog("MutexAddress = %p, Id=(%x)\n", static_cast<void *>(m), m->Serial);
    SupER_Halt(SUPER_HALT_REGION);
}

// With the caller owning the record: gives up one lock. Returns 0 or the release's system error.
// No section is needed: the owner fields are the holder's alone, and another thread of the process either
// still meets the system mutex held or, once it gets it, the fields cleared before the release. A sweep
// that closes the handle meanwhile does not stop the release. Inline: every unlock of the region runs it.
__attribute__((always_inline)) inline int releaseOne(SupPR_Mutex *m, uint32_t self) {
    const uint32_t handle = m->Handle;
    const uint32_t count = m->LockCount - 1;
    Poke(m->LockCount, count);
    if (count == 0) setOwner(m, SUPOS_MUTEX_UNOWNED, 0, 0);
    return SysRelease(handle, self);
}

// ending: the record is about to end, so a dead holder's crucial mutex is taken over like any other (nothing
// will use what it guarded again).
int32_t tryLock(MutexStatics &s, SupPR_Mutex *m, uint32_t self, bool ending = false) {
    // The holder trying again: only the holder writes the owner fields, so they tell it without the system
    // mutex, and only a pending hand-over counts as taking it again (as below, where the system mutex is
    // taken and given back again).
    if (Peek(m->LockCount) != 0 && ownedByCaller(s, m, self))
        return (typeWord(m).fetch_and(~uint32_t(SUPPR_MUTEX_HANDOVER)) & SUPPR_MUTEX_HANDOVER) ? 1 : 0;
    uint32_t handle;
    WaitResult r;
    int error = 0;
    for (;;) {
        handle = LookupHandle(s, m, 1000);
        bool valid;
        r = SysWait(handle, self, 0, &error, &valid);
        if (r == WAIT_FAILED || valid) break;
        // A sweep closed it since the lookup: what the attempt met may not be the record's mutex.
        if (r != WAIT_TIMEOUT) SysRelease(handle);
        ForgetHandle(s, m, handle);
    }
    bool taken = r == WAIT_OK;
    if (stale(s, m, r, self)) {
        const uint32_t type = SUPPR_MUTEX_TYPE_VALUE(m);
        if (type == SUPPR_MUTEXTYPE_CRUCIAL && !ending) {
            SysRelease(handle);
            crucialOwnerDied(m, 10);
            return 0;
        }
        if (!knownType(type)) {
            SysRelease(handle);
            invalidType(m, 11);
            return 0;
        }
        setOwner(m, SUPOS_MUTEX_UNOWNED, 0, 0);
        Poke(m->LockCount, 0);
        taken = true;
    }
    if (!taken && r != WAIT_TIMEOUT) {
        SUPER_FAIL("((result == WAIT_OBJECT_0) || (result == WAIT_TIMEOUT))", KOVA_COMP_SUPOS, 12, "A57A",
                   SUPER_HALT_TASK, "Failure to  Lock Mutex - %d", error);
        return 0;
    }
    if (!taken) return 0;
    if (m->LockCount != 0) {
        // The caller holds it already: only a pending hand-over counts as taking it again.
        SysRelease(handle);
        return (typeWord(m).fetch_and(~uint32_t(SUPPR_MUTEX_HANDOVER)) & SUPPR_MUTEX_HANDOVER) ? 1 : 0;
    }
    setOwner(m, s.OwnProcess, self, handle);
    Poke(m->LockCount, 1);
    return 1;
}

// The answer of an unlock whose release gave rc; strict turns a failure into an assertion.
int32_t released(int rc, bool strict) {
    if (rc == 0) return 1;
    if (strict)
        SUPER_FAIL("(result == TRUE)", KOVA_COMP_SUPOS, 13, "A57A", SUPER_HALT_TASK,
                   "Error Releasing Mutex - %d", rc);
    return 0;
}

// The steps of unlock; strict turns a failed release into an assertion. Returns the answer of TryUnlock.
__attribute__((always_inline)) inline int32_t unlock(MutexStatics &s, SupPR_Mutex *m, bool strict) {
    const uint32_t self = SelfThread();
    const bool held = Peek(m->LockCount) != 0;
    const bool ownProcess = Peek(m->OwnerProcess) == s.OwnProcess;
    // The caller's own lock, the usual case: only the holder writes the owner fields, so they stay as read.
    if (__builtin_expect(held && ownProcess && Peek(m->OwnerThread) == self, 1))
        return released(releaseOne(m, self), strict);
    // Another process's lock: a try-lock takes it over when that process died, else changes nothing.
    if (held && !ownProcess) tryLock(s, m, self);
    if (Peek(m->LockCount) == 0) return 1;
    if (ownedByCaller(s, m, self)) return released(releaseOne(m, self), strict);
    if (Peek(m->OwnerProcess) == s.OwnProcess) {
        typeWord(m).fetch_or(SUPPR_MUTEX_HANDOVER);
        return 1;
    }
    return 0;
}

uint32_t nextSerial() {
    std::atomic_ref<uint32_t> counter(ConCO_RCAptr->MutexSerial);
    uint32_t serial;
    do
        serial = counter.fetch_add(1) + 1;
    while (serial == 0); // 0 is the serial of a destroyed record
    return serial;
}

} // namespace

KOVA_EXPORT void SupOS_MutexInit(SupPR_Mutex *mutex, uint32_t type) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %x)", static_cast<void *>(mutex), type);
    if (!checkRecord(mutex, 20)) return;
    if ((type & SUPPR_MUTEXTYPE_MASK) == SUPOS_MUTEXTYPE_DELETED) {
        SupOS_MutexDestroy(mutex);
        INFTR_RETURN_VOID();
    }
    MutexStatics &s = Statics();
    if (ConCO_RCAptr == nullptr) {
        SUPER_FAIL("(ConCO_RCAptr != NULL)", KOVA_COMP_SUPOS, 21, "A57A", SUPER_HALT_TASK,
                   "Error Creating New Mutex - %d", 0);
        return;
    }
    const bool named = (type & SUPPR_MUTEXTYPE_MASK) == SUPPR_MUTEXTYPE_NAMED && NameUsable(mutex->Name);
    const SupOS_SecurityAttributes &attributes = (type & SUPPR_MUTEX_ALTSECURITY) ? s.Attr8 : s.Attr9;
    uint32_t serial, handle;
    for (;;) {
        serial = nextSerial();
        char name[SUPOS_MUTEX_NAME_SIZE];
        SupOS_MutexName(name, s.Region, serial, mutex->Name, named);
        bool existed = false;
        const int rc = SysCreate(name, named, attributes, &handle, &existed);
        if (rc != 0) {
            SUPER_FAIL("(LocalHandle != NULL)", KOVA_COMP_SUPOS, 22, "A57A", SUPER_HALT_TASK,
                       "Error Creating New Mutex - %d", rc);
            return;
        }
        if (s.Debug) std::fprintf(stderr, "MAJ CreateMutex(%x)\n", handle);
        // Another process drew the same serial: its mutex is not ours. A named record shares its name's.
        if (!existed || named) break;
        SysClose(handle);
    }
    mutex->OwnerProcess = SUPOS_MUTEX_UNOWNED;
    mutex->OwnerThread = 0;
    mutex->LockCount = 0;
    mutex->Handle = 0;
    mutex->Serial = serial; // before the handle is filed: the entry carries the record's serial
    SupOS_MutexAddHandle(mutex, handle, 0);
    mutex->Type = type;
    INFTR_EXIT_VOID();
}

namespace {

// Every road of the blocking lock: a wait, a dead holder, a closed handle, the owner locking again. Out of
// line, so that the first attempt below keeps a small frame.
__attribute__((noinline)) void lockWaiting(SupPR_Mutex *mutex) {
    MutexStatics &s = Statics();
    const uint32_t self = SelfThread();
    uint32_t handle;
    for (;;) {
        handle = LookupHandle(s, mutex, 11000);
        int error = 0;
        bool open;
        const WaitResult r = SysWait(handle, self, 10000, &error, &open); // slices: a close shows within one
        if (r == WAIT_FAILED) {
            ForgetHandle(s, mutex, handle);
            sleepMs(1);
            continue;
        }
        // Held now, the handle stays valid: a sweep closes a handle only while it holds the mutex itself.
        const bool valid = r != WAIT_TIMEOUT && open;
        if (valid && stale(s, mutex, r, self)) {
            if (!knownType(SUPPR_MUTEX_TYPE_VALUE(mutex))) {
                SysRelease(handle);
                invalidType(mutex, 31);
                return;
            }
            Poke(mutex->LockCount, 0); // a blocking lock takes over any type, crucial ones too
        }
        if (r == WAIT_OK && valid) {
            setOwner(mutex, s.OwnProcess, self, handle);
            break;
        }
        // Abandoned (now free), timed out, or the handle closed under the wait: start again.
        if (r != WAIT_TIMEOUT) SysRelease(handle);
        if (r != WAIT_TIMEOUT && !valid) ForgetHandle(s, mutex, handle);
        sleepMs(1);
    }
    const uint32_t count = mutex->LockCount + 1;
    Poke(mutex->LockCount, count);
    if (count >= 2) {
        // The owner locked again: it waits for another thread of the process to hand one lock back.
        while ((typeWord(mutex).load() & SUPPR_MUTEX_HANDOVER) == 0)
            sleepMs(100);
        typeWord(mutex).fetch_and(~uint32_t(SUPPR_MUTEX_HANDOVER));
        Poke(mutex->LockCount, count - 1);
        SysRelease(handle);
    }
}

} // namespace

void supos::MutexLock(SupPR_Mutex *mutex) {
    if (!checkRecord(mutex, 30)) return;
    SupPR_MutexPrefetchForWrite(mutex);
    // The first attempt: a free system mutex whose handle is cached and whose record names no holder.
    MutexStatics &s = Statics();
    const uint32_t self = SelfThread();
    const uint32_t handle = LookupHandle(s, mutex, 11000);
    uint32_t index;
    if (Arena *a = ArenaOfToken(handle, &index)) {
        uint32_t seen;
        if (__builtin_expect(LockTakeFree(a->Slots[index].Lock, self, &seen), 1)) {
            // Held now, the handle stays valid: a sweep closes a handle only while it holds the mutex itself.
            if (__builtin_expect(LocalValid(*a, index, handle) && Peek(mutex->LockCount) == 0, 1)) {
                setOwner(mutex, s.OwnProcess, self, handle);
                Poke(mutex->LockCount, 1);
                return;
            }
            // A handle closed meanwhile or a record a dead holder left: the long road from the start.
            SysRelease(handle, self);
        }
    }
    lockWaiting(mutex);
}

KOVA_EXPORT void SupOS_MutexLock(SupPR_Mutex *mutex) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", static_cast<void *>(mutex));
    supos::MutexLock(mutex);
    INFTR_EXIT_VOID();
}

int32_t supos::MutexTryLock(SupPR_Mutex *mutex) {
    if (!checkRecord(mutex, 40)) return 0;
    return tryLock(Statics(), mutex, SelfThread());
}

KOVA_EXPORT int32_t SupOS_MutexTryLock(SupPR_Mutex *mutex) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", static_cast<void *>(mutex));
    const int32_t taken = supos::MutexTryLock(mutex);
    INFTR_EXIT_VALUE(taken, 0);
    return taken;
}

void supos::MutexUnlock(SupPR_Mutex *mutex) {
    if (!checkRecord(mutex, 50)) return;
    unlock(Statics(), mutex, true);
}

KOVA_EXPORT void SupOS_MutexUnlock(SupPR_Mutex *mutex) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", static_cast<void *>(mutex));
    supos::MutexUnlock(mutex);
    INFTR_EXIT_VOID();
}

KOVA_EXPORT int32_t SupOS_MutexTryUnlock(SupPR_Mutex *mutex) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", static_cast<void *>(mutex));
    const int32_t answer = mutex != nullptr ? unlock(Statics(), mutex, false) : 0;
    INFTR_EXIT_VALUE(answer, 0);
    return answer;
}

KOVA_EXPORT bool SupOS_MutexHeldByCaller(const SupPR_Mutex *mutex) {
    return Peek(mutex->LockCount) != 0 && ownedByCaller(Statics(), mutex, SelfThread());
}

KOVA_EXPORT int32_t SupOS_MutexReleaseDeadHold(SupPR_Mutex *mutex) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", static_cast<void *>(mutex));
    if (!checkRecord(mutex, 80)) return 0;
    MutexStatics &s = Statics();
    int32_t answer = 1;
    if (Peek(mutex->LockCount) != 0) {
        const uint32_t self = SelfThread();
        // A thread of this process is alive, or is the caller; a live holder keeps the try from taking it.
        answer = Peek(mutex->OwnerProcess) != s.OwnProcess && tryLock(s, mutex, self, true) == 1
                     ? unlock(s, mutex, true)
                     : 0;
    }
    INFTR_EXIT_VALUE(answer, 0);
    return answer;
}

KOVA_EXPORT int32_t SupOS_GetMutexState(SupPR_Mutex *mutex, uint32_t processId) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %u)", static_cast<void *>(mutex), processId);
    if (!checkRecord(mutex, 60)) return SUPOS_MUTEXSTATE_FREE;
    int32_t state;
    if (SUPPR_MUTEX_TYPE_VALUE(mutex) == SUPPR_MUTEXTYPE_NAMED)
        state = SUPOS_MUTEXSTATE_NAMED;
    else if (Peek(mutex->LockCount) == 0)
        state = SUPOS_MUTEXSTATE_FREE;
    else if (Peek(mutex->OwnerProcess) == processId)
        state = SUPOS_MUTEXSTATE_OWNED_BY_PROCESS;
    else
        state = SUPOS_MUTEXSTATE_OWNED_BY_OTHER;
    INFTR_EXIT_VALUE(state, 0);
    return state;
}

KOVA_EXPORT void SupOS_MutexDestroy(SupPR_Mutex *mutex) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", static_cast<void *>(mutex));
    if (!checkRecord(mutex, 70)) return;
    MutexStatics &s = Statics();
    if (ownedByCaller(s, mutex, SelfThread())) {
        while (mutex->LockCount != 0) {
            const int rc = releaseOne(mutex, SelfThread());
            if (rc != 0) {
                SUPER_FAIL("(result == TRUE)", KOVA_COMP_SUPOS, 71, "A57A", SUPER_HALT_TASK,
                           "Error Releasing Mutex - %d", rc);
                return;
            }
        }
    }
    if (Peek(mutex->OwnerProcess) != SUPOS_MUTEX_UNOWNED) {
        SUPER_FAIL("(MutexP->OwnerProcess == SUPOS_MUTEX_UNOWNED)", KOVA_COMP_SUPOS, 72, "A57A",
                   SUPER_HALT_TASK, "Deleting Owned Mutex");
        return;
    }
    SupOS_MutexDropHandle(mutex);
    mutex->Type = SUPOS_MUTEXTYPE_DELETED;
    mutex->Serial = 0;
    INFTR_EXIT_VOID();
}
