// Share locks and thread latches: waiting primitives between the threads of one process, over toolkit
// mutexes and conditions. A share lock is held by any number of threads of one holder class (0 or 1) at a
// time; the memory share lock's classes say whether region memory must be attached (1) or may be detached
// (0), and each change of class runs an upcall that attaches or detaches it.
#pragma once

#include "platform/toolkit/ombrix.h"
#include "base/kovabase.h"

#include <cstdint>

enum : int32_t {
    SUPPR_SHARELOCK_NONE = -1,   // Class of a free lock; end of the class queue
    SUPPR_SHARELOCK_DETACH = 0,  // memory share lock: region memory may be detached (application code)
    SUPPR_SHARELOCK_ATTACH = 1,  // region memory must be attached (region code)
    SUPPR_SHARELOCK_CLASSES = 2, // holder classes are 0 and 1
};

// One holder class's waiters.
struct SupPR_ShareLockClass {
    uint32_t Waiting;  // threads of the class waiting
    int32_t NextClass; // class queued after this one, or -1
    int32_t Queued;    // 1 while the class is in the queue
    drav_Cond Cond;    // its waiters wait here
};
KOVA_LAYOUT_SIZE(SupPR_ShareLockClass, 44);

// Process memory; the transaction dump writes the memory share lock's 132 bytes as they stand. Every field
// after Mutex changes only under Mutex.
struct SupPR_ShareLock {
    drav_Mutex Mutex;
    uint32_t Holders;       // threads holding the lock in the current class
    uint32_t UpcallPending; // 1 once the last holder of a class left: the next taker makes the upcall
    int32_t Class;          // holder class, -1 when free
    int32_t QueueHead;      // first waiting class, -1 when none
    int32_t QueueTail;      // last waiting class, -1 when none
    SupPR_ShareLockClass Block[SUPPR_SHARELOCK_CLASSES];
};
KOVA_LAYOUT_SIZE(SupPR_ShareLock, 132);
KOVA_LAYOUT_AT(SupPR_ShareLock, Holders, 24);
KOVA_LAYOUT_AT(SupPR_ShareLock, UpcallPending, 28);
KOVA_LAYOUT_AT(SupPR_ShareLock, Class, 32);
KOVA_LAYOUT_AT(SupPR_ShareLock, QueueHead, 36);
KOVA_LAYOUT_AT(SupPR_ShareLock, QueueTail, 40);
KOVA_LAYOUT_AT(SupPR_ShareLock, Block[0].Waiting, 44);
KOVA_LAYOUT_AT(SupPR_ShareLock, Block[0].NextClass, 48);
KOVA_LAYOUT_AT(SupPR_ShareLock, Block[0].Queued, 52);
KOVA_LAYOUT_AT(SupPR_ShareLock, Block[0].Cond, 56);
KOVA_LAYOUT_AT(SupPR_ShareLock, Block[1].Waiting, 88);
KOVA_LAYOUT_AT(SupPR_ShareLock, Block[1].NextClass, 92);
KOVA_LAYOUT_AT(SupPR_ShareLock, Block[1].Queued, 96);
KOVA_LAYOUT_AT(SupPR_ShareLock, Block[1].Cond, 100);

// Called with the class just let in as operation and the taker's argument, under the lock's mutex: it must
// not wait for this share lock, nor for anything whose holder may.
typedef void (*SupPR_ShareLockUpcall)(int32_t operation, void *argument);

// The memory upcall's argument. Callers read it after taking the memory share lock.
struct SupPR_MemUpcallParm {
    int32_t Attached;      // 1 while this process holds an attach of region memory made by the upcall
    uint32_t AttachResult; // result of the last attach, 0 when none
};
KOVA_LAYOUT_SIZE(SupPR_MemUpcallParm, 8);

// The process's memory share lock; it starts out free, so it is sound before SupPR_ShareLockInit runs.
KOVA_EXTERN_DATA SupPR_ShareLock SupPR_MemoryShareLock;
KOVA_EXTERN_DATA SupPR_MemUpcallParm SupPR_MemUpcallParameter;

// Share-lock operations switch the calling thread's cancellation off for their whole length, waits included,
// and give it back as it was when they end, acting then on a cancel that arrived meanwhile: such a cancel
// leaves the call after the lock was taken or left. A null lock, a class other than 0 or 1, a negative
// time-out or an unlock of a lock nobody holds abends the calling task (A57A), as does a lock that was never
// set up.

// Sets the lock up free. Nothing may use it meanwhile.
KOVA_EXPORT void SupPR_ShareLockInit(SupPR_ShareLock *lock);
// Deletes the lock's mutex and conditions (a service line when a thread still uses them).
KOVA_EXPORT void SupPR_ShareLockTerminate(SupPR_ShareLock *lock);
// Takes the lock for holderClass, waiting as long as needed; calls no upcall.
KOVA_EXPORT void SupPR_ShareLockLock(SupPR_ShareLock *lock, int32_t holderClass);
// Takes the lock for holderClass and, when the class changed, calls upcall(holderClass, argument) (a null
// upcall: none). timeout 0 waits as long as needed, else up to timeout seconds. 1 when taken, 0 when the
// time-out passed first (the lock is then not held).
KOVA_EXPORT int32_t SupPR_ShareLockLockU(SupPR_ShareLock *lock, int32_t holderClass,
                                         SupPR_ShareLockUpcall upcall, void *argument, int32_t timeout);
// For a process whose region memory stays attached for good: takes nothing, sets argument's AttachResult to
// 0 and returns 1. Its callers skip the unlock too.
KOVA_EXPORT int32_t SupPR_ShareLockLockUPermAtt(SupPR_MemUpcallParm *argument);
// Leaves the lock. The last holder of a class hands it to the class waiting first, all its waiters at
// once; when it woke any, the call then sleeps 2 seconds without the lock's mutex.
KOVA_EXPORT void SupPR_ShareLockUnlock(SupPR_ShareLock *lock);
// The memory upcall; parameter is a SupPR_MemUpcallParm. Operation 1 attaches region memory unless the
// parameter holds an attach (AttachResult takes the attach's result, Attached becomes 1 when it succeeded);
// operation 0 gives back the parameter's attach (both fields become 0). Anything else changes nothing.
KOVA_EXPORT void SupPR_MemAttachUpcall(int32_t operation, void *parameter);

// ---- thread latches ----
enum : int32_t {
    SUPPR_LATCH_TERMINATED = 0,
    SUPPR_LATCH_FREE = 1,
    SUPPR_LATCH_SET = 2,
};

// Process memory.
struct SupPR_ThreadLatch {
    char Signature[8]; // from the set-up text, not terminated when 8 long; "*******" once terminated
    int32_t State;     // SUPPR_LATCH_*
    drav_Cond Cond;    // setters wait here while the latch is set
    drav_Mutex Mutex;  // guards State
};
KOVA_LAYOUT_SIZE(SupPR_ThreadLatch, 68);
KOVA_LAYOUT_AT(SupPR_ThreadLatch, State, 8);
KOVA_LAYOUT_AT(SupPR_ThreadLatch, Cond, 12);
KOVA_LAYOUT_AT(SupPR_ThreadLatch, Mutex, 44);

// Sets the latch up free with the first 8 characters of signature (none: all zero).
KOVA_EXPORT void SupPR_ThreadLatchInit(SupPR_ThreadLatch *latch, const char *signature);
// Sets the latch, waiting while another thread has it set. The wait is a cancellation point: a cancel
// leaves without the latch and with its mutex free.
KOVA_EXPORT void SupPR_ThreadLatchSet(SupPR_ThreadLatch *latch);
// Frees the latch and wakes one waiting setter.
KOVA_EXPORT void SupPR_ThreadLatchUnset(SupPR_ThreadLatch *latch);
// Marks the latch terminated and deletes its condition and mutex. Set and unset then abend the task, as they
// do on a latch never set up or a null latch.
KOVA_EXPORT void SupPR_ThreadLatchTerminate(SupPR_ThreadLatch *latch);
