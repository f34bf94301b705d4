// Share locks: any number of threads of one holder class hold the lock together; a thread of the other class
// queues its class and waits until the last holder leaves, when the whole waiting class is let in at once.
// Cancellation is off for each operation, waits included, so no thread leaves the counts half-changed; the
// memory share lock's upcall attaches and detaches region memory at each change of class.
#include "sup/pr/suppr_sharelock.h"

#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "sup/er/super.h"
#include "sup/pr/src/suppr_toolkitlock.h"
#include "sup/tm/suptm.h"

#include <ctime>

SupPR_ShareLock SupPR_MemoryShareLock = {
    {},
    0,
    0,
    SUPPR_SHARELOCK_NONE,
    SUPPR_SHARELOCK_NONE,
    SUPPR_SHARELOCK_NONE,
    {{0, SUPPR_SHARELOCK_NONE, 0, {}}, {0, SUPPR_SHARELOCK_NONE, 0, {}}}};
SupPR_MemUpcallParm SupPR_MemUpcallParameter = {0, 0};

namespace {

using suppr::ToolkitLock;

constexpr int32_t kNone = SUPPR_SHARELOCK_NONE;
// After waking a class the leaving thread pauses, so that the woken class gets to run before it asks for
// the other class again (as the main thread of an application server does at once).
constexpr drav_Time kHandOverPause = {2, 0};

bool isClass(int32_t k) {
    return k == 0 || k == 1;
}

// Cancellation off for one share-lock operation. finish() gives the caller its state back and acts then on a
// cancel that came meanwhile. Leaving by an exception gives the state back without acting on a pending
// cancel: a raise during unwinding would end the process.
class CancelOff {
  public:
    CancelOff() : off_(SupPR_SetCancel(SUPTM_CANCEL_DISABLE, &saved_) == 0) {}
    ~CancelOff() {
        if (off_) drav_SetCancel(saved_, nullptr);
    }
    CancelOff(const CancelOff &) = delete;
    CancelOff &operator=(const CancelOff &) = delete;
    void finish() {
        if (!off_) return;
        off_ = false;
        SupPR_SetCancel(SUPTM_CANCEL_RESTORE, &saved_);
    }

  private:
    int32_t saved_ = SUPTM_CANCEL_DISABLE;
    bool off_;
};

// Whether the record is one a set-up made. A zero-filled one, for instance, names class 0 as queued when
// it is not, and its queue would never empty.
bool isSetUp(const SupPR_ShareLock *l) {
    auto classOrNone = [](int32_t v) { return v == kNone || isClass(v); };
    if (!classOrNone(l->Class) || !classOrNone(l->QueueHead) || !classOrNone(l->QueueTail)) return false;
    if ((l->QueueHead == kNone) != (l->QueueTail == kNone)) return false;
    if (l->QueueHead != kNone && (l->Block[l->QueueHead].Queued != 1 || l->Block[l->QueueTail].Queued != 1))
        return false;
    return l->Holders == 0 || l->Class != kNone;
}

int64_t monotonicMicros() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Appends class k to the queue of waiting classes unless it is there already.
void enqueue(SupPR_ShareLock *lock, int32_t k) {
    SupPR_ShareLockClass &block = lock->Block[k];
    if (block.Queued != 0) return;
    block.Queued = 1;
    block.NextClass = kNone;
    if (lock->QueueTail == kNone)
        lock->QueueHead = k;
    else
        lock->Block[lock->QueueTail].NextClass = k;
    lock->QueueTail = k;
}

// Counts the caller among class k's waiters. Should an exception end the wait before the class was let in,
// the count goes back, as after a time-out; once it was let in, the caller counts as a holder.
class Waiter {
  public:
    Waiter(SupPR_ShareLock *lock, int32_t k) : lock_(lock), k_(k) { lock_->Block[k_].Waiting++; }
    ~Waiter() {
        if (counted_ && lock_->Class != k_) lock_->Block[k_].Waiting--;
    }
    Waiter(const Waiter &) = delete;
    Waiter &operator=(const Waiter &) = delete;
    void giveUp() {
        lock_->Block[k_].Waiting--;
        counted_ = false;
    }
    void letIn() { counted_ = false; }

  private:
    SupPR_ShareLock *lock_;
    int32_t k_;
    bool counted_ = true;
};

// With the lock's mutex held and another class holding: waits until the lock is handed to class k (the
// caller is then one of its holders), or until more than timeout seconds passed (0: no limit). False on
// time-out; the class then stays queued.
bool waitForClass(SupPR_ShareLock *lock, int32_t k, int32_t timeout) {
    SupPR_ShareLockClass &block = lock->Block[k];
    Waiter waiter(lock, k);
    enqueue(lock, k);
    if (timeout == 0) {
        while (lock->Class != k)
            drav_CondWait(&block.Cond, &lock->Mutex);
    } else {
        // The monotonic clock: a change of the system time neither cuts the wait short nor stretches it.
        const int64_t start = monotonicMicros();
        const int64_t limit = int64_t(timeout) * 1000000;
        const drav_Time interval = {timeout, 0};
        while (lock->Class != k) {
            drav_CondTimedWait(&block.Cond, &lock->Mutex, &interval);
            if (lock->Class != k && monotonicMicros() - start > limit) {
                waiter.giveUp();
                return false;
            }
        }
    }
    waiter.letIn();
    return true;
}

// With the lock's mutex held and cancellation off: takes the lock for class k, calling the upcall when the
// class changed. False when the time-out passed first.
bool take(SupPR_ShareLock *lock, int32_t k, SupPR_ShareLockUpcall upcall, void *argument, int32_t timeout) {
    bool changed;
    if (lock->Holders == 0) {
        lock->Class = k;
        lock->Holders = 1;
        changed = true;
    } else if (lock->Class == k) {
        lock->Holders++;
        changed = lock->UpcallPending != 0;
    } else {
        if (!waitForClass(lock, k, timeout)) return false;
        changed = lock->UpcallPending != 0; // only the first of the class let in finds it set
    }
    if (changed && upcall != nullptr) upcall(k, argument);
    // Cleared after the call: should the upcall raise, the next taker of the class tries it again.
    lock->UpcallPending = 0;
    return true;
}

// With the lock's mutex held: one holder leaves. The last one hands the lock to the class queued first,
// counting all its waiters as holders. True when that woke any (the caller then pauses without the mutex).
bool leave(SupPR_ShareLock *lock) {
    if (lock->Holders > 1) {
        lock->Holders--;
        return false;
    }
    lock->UpcallPending = 1;
    const int32_t next = lock->QueueHead;
    if (next == kNone) {
        lock->Holders = 0;
        lock->Class = kNone;
        return false;
    }
    SupPR_ShareLockClass &block = lock->Block[next];
    lock->Holders = block.Waiting;
    lock->Class = next;
    block.Waiting = 0;
    block.Queued = 0;
    lock->QueueHead = block.NextClass;
    if (lock->QueueHead == kNone) lock->QueueTail = kNone;
    block.NextClass = kNone;
    // Every waiter of that class gave up: with no holder the lock counts as free.
    if (lock->Holders == 0) return false;
    drav_CondBroadcast(&block.Cond);
    return true;
}

// Lock and LockU: checks the arguments (abending the task on bad ones), then takes the lock.
int32_t lockFor(SupPR_ShareLock *lock, int32_t k, SupPR_ShareLockUpcall upcall, void *argument,
                int32_t timeout) {
    if (lock == nullptr) {
        SUPER_ABEND_TASK("(lock != NULL)", KOVA_COMP_SUPPR, 60, "Share lock pointer NULL");
        return 0;
    }
    if (!isClass(k)) {
        SUPER_ABEND_TASK("((Class == 0) || (Class == 1))", KOVA_COMP_SUPPR, 61,
                         "Share lock %p: holder class %d is neither 0 nor 1", static_cast<void *>(lock), k);
        return 0;
    }
    if (timeout < 0) {
        SUPER_ABEND_TASK("(timeout >= 0)", KOVA_COMP_SUPPR, 62, "Share lock %p: negative time-out %d",
                         static_cast<void *>(lock), timeout);
        return 0;
    }
    CancelOff cancel;
    ToolkitLock held(&lock->Mutex);
    if (!isSetUp(lock)) {
        held.release();
        SUPER_ABEND_TASK("(lock is set up)", KOVA_COMP_SUPPR, 63, "Share lock %p was never set up",
                         static_cast<void *>(lock));
        return 0;
    }
    const int32_t taken = take(lock, k, upcall, argument, timeout) ? 1 : 0;
    held.release();
    cancel.finish();
    return taken;
}

} // namespace

KOVA_EXPORT void SupPR_ShareLockInit(SupPR_ShareLock *lock) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(lock));
    if (lock == nullptr) {
        SUPER_ABEND_TASK("(lock != NULL)", KOVA_COMP_SUPPR, 64, "Share lock pointer NULL");
        INFTR_RETURN_VOID();
    }
    CancelOff cancel;
    drav_MutexInit(&lock->Mutex);
    lock->Holders = 0;
    lock->UpcallPending = 0;
    lock->Class = kNone;
    lock->QueueHead = kNone;
    lock->QueueTail = kNone;
    for (SupPR_ShareLockClass &block : lock->Block) {
        block.Waiting = 0;
        block.NextClass = kNone;
        block.Queued = 0;
        drav_CondInit(&block.Cond);
    }
    cancel.finish();
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void SupPR_ShareLockTerminate(SupPR_ShareLock *lock) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(lock));
    if (lock == nullptr) {
        SUPER_ABEND_TASK("(lock != NULL)", KOVA_COMP_SUPPR, 65, "Share lock pointer NULL");
        INFTR_RETURN_VOID();
    }
    CancelOff cancel;
    bool busy = drav_MutexTerminate(&lock->Mutex) != DRAV_OK;
    for (SupPR_ShareLockClass &block : lock->Block)
        busy = (drav_CondTerminate(&block.Cond) != DRAV_OK) || busy;
    if (busy)
        SupER_ServiceLog("Share lock %p terminated while a thread still uses it\n",
                         static_cast<void *>(lock));
    cancel.finish();
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void SupPR_ShareLockLock(SupPR_ShareLock *lock, int32_t holderClass) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %d)", static_cast<void *>(lock), holderClass);
    lockFor(lock, holderClass, nullptr, nullptr, 0);
    INFTR_EXIT_VOID();
}

KOVA_EXPORT int32_t SupPR_ShareLockLockU(SupPR_ShareLock *lock, int32_t holderClass,
                                         SupPR_ShareLockUpcall upcall, void *argument, int32_t timeout) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %d, %p, %p, %d)", static_cast<void *>(lock), holderClass,
                reinterpret_cast<void *>(upcall), argument, timeout);
    const int32_t taken = lockFor(lock, holderClass, upcall, argument, timeout);
    INFTR_EXIT_VALUE(taken, 0);
    return taken;
}

namespace {
namespace hooked {

// With its trace hooks, out of line, named as the exported function whose records it makes.
[[gnu::noinline]] int32_t SupPR_ShareLockLockUPermAtt(SupPR_MemUpcallParm *argument) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(argument));
    int32_t taken = 0;
    if (argument == nullptr) {
        SUPER_ABEND_TASK("(argument != NULL)", KOVA_COMP_SUPPR, 66, "Upcall parameter pointer NULL");
        INFTR_EXIT_VALUE(taken, 0);
        return taken;
    }
    // A process that stays attached has nothing to take: no lock, no wait, so no cancellation to hold off.
    argument->AttachResult = 0;
    taken = 1;
    INFTR_EXIT_VALUE(taken, 0);
    return taken;
}

} // namespace hooked
} // namespace

// Every command of a permanently attached server asks: while no hook could make a record, the answer is
// stored without the hooks' frame.
KOVA_EXPORT int32_t SupPR_ShareLockLockUPermAtt(SupPR_MemUpcallParm *argument) {
    if (argument == nullptr || INFTR_WANTED(KOVA_COMP_SUPPR, INFTR_CLASS_ENTRY | INFTR_CLASS_TYPED_EXIT))
        return hooked::SupPR_ShareLockLockUPermAtt(argument);
    argument->AttachResult = 0;
    return 1;
}

KOVA_EXPORT void SupPR_ShareLockUnlock(SupPR_ShareLock *lock) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(lock));
    if (lock == nullptr) {
        SUPER_ABEND_TASK("(lock != NULL)", KOVA_COMP_SUPPR, 67, "Share lock pointer NULL");
        INFTR_RETURN_VOID();
    }
    CancelOff cancel;
    ToolkitLock held(&lock->Mutex);
    const bool setUp = isSetUp(lock);
    if (!setUp || lock->Holders == 0) {
        held.release();
        if (!setUp)
            SUPER_ABEND_TASK("(lock is set up)", KOVA_COMP_SUPPR, 68, "Share lock %p was never set up",
                             static_cast<void *>(lock));
        else
            SUPER_ABEND_TASK("(lock->Holders > 0)", KOVA_COMP_SUPPR, 69,
                             "Share lock %p unlocked while nobody holds it", static_cast<void *>(lock));
        INFTR_RETURN_VOID();
    }
    const bool woke = leave(lock);
    held.release();
    if (woke) drav_ThreadSleep(&kHandOverPause);
    cancel.finish();
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void SupPR_MemAttachUpcall(int32_t operation, void *parameter) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%d, %p)", operation, parameter);
    auto *p = static_cast<SupPR_MemUpcallParm *>(parameter);
    if (p == nullptr) {
        SUPER_ABEND_TASK("(parameter != NULL)", KOVA_COMP_SUPPR, 70, "Upcall parameter pointer NULL");
        INFTR_RETURN_VOID();
    }
    if (operation == SUPPR_SHARELOCK_ATTACH && p->Attached == 0) {
        p->AttachResult = ConCO_Attach();
        // A failed attach holds nothing: marked attached, it would block the next try and be given back
        // by a detach that drops someone else's attach.
        p->Attached = p->AttachResult == 0 ? 1 : 0;
    } else if (operation == SUPPR_SHARELOCK_DETACH && p->Attached != 0) {
        ConCO_Detach();
        p->Attached = 0;
        p->AttachResult = 0;
    }
    INFTR_EXIT_VOID();
}
