// ENQ and DEQ, and the internal locks of region components: the common lock routine (a free lock is taken,
// the holder nests, others wait in arrival order or are told the lock is busy), the release of one level,
// of a task's locks at the end of its unit of work (ENQ) or of the task (LOCK), and the clean-up of a task
// that ended while it waited. A freed lock with waiters is handed to the first of them, never competed for.
#include "kon/ti/src/conti_lock.h"
#include "kon/ti/src/conti_isc.h"

#include "base/functoken.h"
#include "com/su/comsu_rca.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "sup/er/super.h"
#include "sup/os/supos_area.h"
#include "sup/os/supos_mutex.h"
#include "tas/co/tasco.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <chrono>
#include <cstring>

namespace {

enum : uint32_t {
    TRACE_GRANTED = 1,
    TRACE_WAITS = 3,
    TRACE_RELEASED_ENQ = 5,
    TRACE_RELEASED_LOCK = 7,
    TRACE_STILL_HELD = 15,
    TRACE_FREED = 16,
    TRACE_NONE = 18,
    TRACE_WAIT_REMOVED = 20,
};

uint32_t myId() {
    return uint32_t(TasTA_MyTCA()->AppSrvId);
}

ConTI_TaskLocks &myLocks() {
    return ConTI_LocksOf(TasTA_MyTCA()->Task);
}

ConTI_LockBucket &bucketAt(uint32_t bucket) {
    return ConTI_Area()->LockHashTable[bucket];
}

// The lock's name, or its address, as its callers gave it.
const void *resourceOf(const ConTI_LR *lr) {
    if (lr->Length != 0) return lr->Resource.get();
    uint64_t value = 0;
    std::memcpy(&value, lr->Resource.get(), sizeof value);
    return reinterpret_cast<const void *>(uintptr_t(value));
}

uint32_t bucketOf(const ConTI_LR *lr) {
    return ConTI_HashLR(resourceOf(lr), lr->Length);
}

uint32_t &countOf(ConTI_TaskLocks &area, uint32_t lockType) {
    return lockType == CONTI_LOCKTYPE_LOCK ? area.LockCount : area.EnqCount;
}

// A lock nobody holds goes to its first waiter, or away when none waits (bucket mutex held).
uint32_t handOn(ConTI_LR *lr, uint32_t bucket) {
    if (ConTI_WT *first = lr->Waiters) {
        ConTI_InterruptWait(&first->Pair);
        return QMV_OK;
    }
    if (ConTI_DelLR(lr, bucket) == QMV_OK) return QMV_OK;
    return ConTI_AbendTask("U0709", kova::msg::QMV007006E, 4203);
}

void releaseSyncLocks(::Tid *, uint32_t arg);

const TasLU_Upcalls kReleaseUpcalls = {TASLU_UC_EMPTY,
                                       0,
                                       TASLU_UC_CONTI_RELEASESYNCLOCKS,
                                       TASLU_UC_CONTI_RELEASESYNCLOCKS,
                                       TASLU_UC_CONTI_RELEASESYNCLOCKS,
                                       TASLU_UC_CONTI_RELEASESYNCLOCKS,
                                       TASLU_UC_EMPTY,
                                       0};

void releaseTaskEndLocks(uint32_t) {
    if (ConTI_ReleaseAllOf(CONTI_LOCKTYPE_LOCK, &myLocks()) != QMV_OK)
        SupER_Log(SUPER_CSMT, kova::msg::QMV007022E, 2301);
}

// Arranges the release of the task's locks of lockType, once. Called before the bucket's mutex is taken,
// since the unit of work's commit and backout release the locks under the transaction's mutex; a
// registration whose lock is then not granted releases nothing. QMV_OK, also when an ENQ's release cannot
// be tied to a unit of work (that fails the grant, countLock), or QMV_ABEND.
uint32_t arrangeRelease(uint32_t lockType) {
    ConTI_TaskLocks &area = myLocks();
    if (lockType == CONTI_LOCKTYPE_ENQ) {
        const TasLU_TCATask &uow = TasTA_MyTCA()->Task.TCA_TasLU;
        if (area.SyncRegistered == 0 && uow.CurrentTidValid != 0) {
            ::Tid tid = uow.CurrentTid;
            const uint32_t rc = TasLU_Register(&tid, &kReleaseUpcalls, RegionWordChecked(&area));
            if (rc == QMV_ABEND) return rc;
            if (rc == QMV_OK) {
                area.SyncRegistered = 1;
                area.LockOwner = myId();
            }
        }
        return QMV_OK;
    }
    if (area.ExitRegistered == 0) {
        TasTA_CallOnExit(releaseTaskEndLocks);
        area.ExitRegistered = 1;
        area.LockOwner = myId();
    }
    return QMV_OK;
}

// Counts a lock granted (the bucket's mutex held): QMV_OK, or the abend of an ENQ whose release is tied to
// no unit of work.
uint32_t countLock(uint32_t lockType) {
    ConTI_TaskLocks &area = myLocks();
    if (lockType == CONTI_LOCKTYPE_ENQ && area.SyncRegistered == 0)
        return ConTI_AbendTask("A07B", kova::msg::QMV007002E, 3704);
    ++countOf(area, lockType);
    return QMV_OK;
}

// Waits in token for lr to be handed over, at most timeout seconds with CONTI_LOCKOPT_TIMEOUT: whether it
// was.
bool awaitHandOver(ConTI_LR *lr, ConTI_WT *token, ConTI_LockBucket &b, uint32_t lockOpt, int32_t timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::seconds(timeout > 0 ? timeout : 0);
    for (;;) {
        int32_t left = 0; // no limit
        if (lockOpt == CONTI_LOCKOPT_TIMEOUT) {
            const auto rest = std::chrono::ceil<std::chrono::seconds>(until - Clock::now()).count();
            if (rest <= 0) return false;
            left = int32_t(rest);
        }
        const uint32_t rc = SupPR_CondTimedWaitCancellable(&token->Pair.Cond, &b.Mutex, left);
        // A wake-up is no proof: the lock is this task's once it is free with this token first.
        if (lr->NumLocks == 0 && lr->Waiters.get() == token) return true;
        if (rc != QMV_OK) return false;
    }
}

} // namespace

KOVA_FUNCTOKEN_FIXED(releaseSyncLocksToken, TASLU_UC_CONTI_RELEASESYNCLOCKS, releaseSyncLocks);

namespace {
void releaseSyncLocks(::Tid *, uint32_t arg) {
    auto *area = static_cast<ConTI_TaskLocks *>(reinterpret_cast<void *>(uintptr_t(arg)));
    area->SyncRegistered = 0;
    if (ConTI_ReleaseAllOf(CONTI_LOCKTYPE_ENQ, area) != QMV_OK)
        SupER_Log(SUPER_CSMT, kova::msg::QMV007021E, 2201);
}
} // namespace

uint32_t ConTI_GenLock(uint32_t lockType, const void *resource, uint16_t length, uint32_t lockOpt,
                       int32_t timeout, bool once) {
    if (const uint32_t rc = arrangeRelease(lockType); rc != QMV_OK) return rc;
    const uint32_t bucket = ConTI_HashLR(resource, length);
    ConTI_LockBucket &b = bucketAt(bucket);
    SupPR_MutexLockFP(&b.Mutex);
    ConTI_LR *lr = ConTI_GetLR(resource, length, bucket, lockType);
    if (lr == nullptr) {
        if (ConTI_NewLR(resource, length, lockType, bucket) != QMV_OK) {
            SupPR_MutexUnlockFP(&b.Mutex);
            return CONTI_ELOCK_NOMEMORY;
        }
        if (const uint32_t rc = countLock(lockType); rc != QMV_OK) {
            // Counted in no task's locks, it would stay for ever.
            ConTI_DelLR(ConTI_GetLR(resource, length, bucket, lockType), bucket);
            SupPR_MutexUnlockFP(&b.Mutex);
            return rc;
        }
        SupPR_MutexUnlockFP(&b.Mutex);
        if (lockType == CONTI_LOCKTYPE_ENQ) {
            // The lock stays granted: the abend's task end releases it.
            if (ConTI_CountLocalSystem(COMSU_STAT_ENQ_RESOURCES, 1, 3707) != QMV_OK)
                return ConTI_NoDefinitions(3701);
            ConTI_CountRegion(COMSU_STAT_ENQ_RESOURCES, 1);
        }
        ConTI_TraceLR(int16_t(length), resource, TRACE_GRANTED, 0);
        return QMV_OK;
    }
    ConTI_TaskLocks &area = myLocks();
    if (lr->NumLocks > 0 && lr->Owner == myId()) {
        if (!once) {
            ++lr->NumLocks;
            ++countOf(area, lockType);
            ConTI_TraceLR(int16_t(length), resource, TRACE_GRANTED, 0);
        }
        SupPR_MutexUnlockFP(&b.Mutex);
        return QMV_OK;
    }
    if (lockOpt == CONTI_LOCKOPT_TIMEOUT && timeout <= 0) {
        SupPR_MutexUnlockFP(&b.Mutex);
        return CONTI_ELOCK_BUSY;
    }
    ConTI_WT *token = nullptr;
    if (ConTI_NewWT(lr, lockType, &token) != QMV_OK) {
        SupPR_MutexUnlockFP(&b.Mutex);
        return CONTI_ELOCK_NOMEMORY;
    }
    area.WaitLR = lr;
    const uint32_t waits = lockType == CONTI_LOCKTYPE_LOCK ? COMSU_STAT_LOCK_WAITS : COMSU_STAT_ENQ_WAITS;
    if (ConTI_CountLocalSystem(waits, 1, 3708) != QMV_OK) {
        // The token stays queued and WaitLR set: the abend's task end removes them.
        SupPR_MutexUnlockFP(&b.Mutex);
        return ConTI_NoDefinitions(3702);
    }
    ConTI_CountRegion(waits, 1);
    ConTI_TraceLR(int16_t(length), resource, TRACE_WAITS, myId());
    uint32_t result = CONTI_ELOCK_TIMEDOUT;
    if (awaitHandOver(lr, token, b, lockOpt, timeout)) {
        lr->Owner = myId();
        lr->NumLocks = 1;
        result = countLock(lockType);
    }
    if (ConTI_DelWT(token, lr) != QMV_OK) SupER_Log(SUPER_CSMT, kova::msg::QMV007016E, 3703);
    // Taken and then not counted: the next waiter's turn.
    if (result != QMV_OK && result != CONTI_ELOCK_TIMEDOUT) lr->NumLocks = 0;
    if (lr->NumLocks == 0) handOn(lr, bucket);
    area.WaitLR = nullptr;
    SupPR_MutexUnlockFP(&b.Mutex);
    return result;
}

uint32_t ConTI_ReleaseLR(ConTI_LR *lr, uint32_t bucket, ConTI_TaskLocks *area, bool all) {
    uint32_t &count = countOf(*area, lr->LockType);
    const uint32_t levels = all ? lr->NumLocks : 1u;
    count = count >= levels ? count - levels : 0;
    lr->NumLocks = uint16_t(lr->NumLocks - levels);
    const void *bytes = resourceOf(lr);
    if (lr->NumLocks > 0) {
        ConTI_TraceLR(int16_t(lr->Length), bytes, TRACE_STILL_HELD, lr->NumLocks);
        return QMV_OK;
    }
    ConTI_TraceLR(int16_t(lr->Length), bytes, TRACE_FREED, 0);
    return handOn(lr, bucket);
}

uint32_t ConTI_ReleaseOne(uint32_t lockType, const void *resource, uint16_t length) {
    const uint32_t bucket = ConTI_HashLR(resource, length);
    ConTI_LockBucket &b = bucketAt(bucket);
    SupPR_MutexLockFP(&b.Mutex);
    ConTI_LR *lr = ConTI_GetLR(resource, length, bucket, lockType);
    if (lr == nullptr) {
        SupPR_MutexUnlockFP(&b.Mutex);
        ConTI_TraceLR(int16_t(length), resource, TRACE_NONE, 0);
        return CONTI_WLOCK_NONE;
    }
    uint32_t rc = QMV_OK;
    if (lr->Owner == myId() && lr->NumLocks > 0) rc = ConTI_ReleaseLR(lr, bucket, &myLocks(), false);
    SupPR_MutexUnlockFP(&b.Mutex);
    return rc;
}

uint32_t ConTI_ReleaseAllOf(uint32_t lockType, ConTI_TaskLocks *area) {
    uint32_t &count = countOf(*area, lockType);
    const uint32_t traceId = lockType == CONTI_LOCKTYPE_LOCK ? TRACE_RELEASED_LOCK : TRACE_RELEASED_ENQ;
    for (uint32_t bucket = 0; bucket < CONTI_LOCK_BUCKETS && count > 0; ++bucket) {
        ConTI_LockBucket &b = bucketAt(bucket);
        SupPR_MutexLockFP(&b.Mutex);
        for (ConTI_LR *lr = b.Head, *next = nullptr; lr != nullptr; lr = next) {
            next = lr->Next;
            // One handed over already is no longer the task's.
            if (lr->Owner != area->LockOwner || lr->LockType != lockType || lr->NumLocks == 0) continue;
            uint8_t kept[255];
            const int16_t length = int16_t(lr->Length);
            const void *resource = resourceOf(lr);
            if (length > 0) {
                std::memcpy(kept, lr->Resource.get(), size_t(length));
                resource = kept;
            }
            const uint32_t rc = ConTI_ReleaseLR(lr, bucket, area, true);
            if (rc != QMV_OK) {
                SupPR_MutexUnlockFP(&b.Mutex);
                return rc;
            }
            ConTI_TraceLR(length, resource, traceId, 0);
        }
        SupPR_MutexUnlockFP(&b.Mutex);
    }
    SUPER_ASSERT(count == 0, KOVA_COMP_IC, 4204, "A57A", SUPER_HALT_TASK,
                 "Number of %s locks left is %d, not zero",
                 lockType == CONTI_LOCKTYPE_LOCK ? "CONTI_LOCKTYPE_LOCK" : "CONTI_LOCKTYPE_ENQ", int(count));
    return QMV_OK;
}

KOVA_EXPORT void ConTI_ReleaseAll(int32_t type, TCA_Task *task) {
    ConTI_ReleaseAllOf(uint32_t(type), &ConTI_LocksOf(*task));
}

KOVA_EXPORT int32_t ConTI_HoldsEnqLocks(const TCA *tca) {
    return ConTI_LocksOf(const_cast<TCA *>(tca)->Task).EnqCount != 0 ? 1 : 0;
}

KOVA_EXPORT int32_t ConTI_HoldsInternalLocks(const TCA *tca) {
    return ConTI_LocksOf(const_cast<TCA *>(tca)->Task).LockCount != 0 ? 1 : 0;
}

KOVA_EXPORT void ConTI_ReleaseLockWait(TCA *tca) {
    ConTI_TaskLocks &area = ConTI_LocksOf(tca->Task);
    ConTI_LR *lr = area.WaitLR;
    if (lr == nullptr) return;
    const uint32_t id = uint32_t(tca->AppSrvId);
    const uint32_t bucket = bucketOf(lr);
    ConTI_LockBucket &b = bucketAt(bucket);
    // The task ended inside the lock code: what it held of the bucket is given up first.
    if (SupOS_GetMutexState(&b.Mutex, id) == SUPOS_MUTEXSTATE_OWNED_BY_PROCESS) SupOS_MutexUnlock(&b.Mutex);
    SupPR_MutexLockFP(&b.Mutex);
    ConTI_WT *token = lr->Waiters;
    while (token != nullptr && token->Owner != id)
        token = token->Next;
    if (token != nullptr) {
        const bool handedToIt = lr->NumLocks == 0 && lr->Waiters.get() == token;
        const uint32_t holder = lr->Owner;
        SupPR_EventElement *element = SupPR_TakeFromCondQueue(&token->Pair.Cond, int32_t(id));
        if (element != nullptr && !element->Static) StoRE_RegionDeallocate(element, 0);
        if (ConTI_DelWT(token, lr) != QMV_OK) SupER_Log(SUPER_CSMT, kova::msg::QMV007016E, 4205);
        ConTI_TraceWT(TRACE_WAIT_REMOVED, int16_t(lr->Length), resourceOf(lr), uint16_t(holder), uint16_t(id),
                      0);
        if (handedToIt) handOn(lr, bucket);
    }
    area.WaitLR = nullptr;
    SupPR_MutexUnlockFP(&b.Mutex);
}

KOVA_EXPORT uint32_t ConTI_Lock(const void *resource, uint16_t length, uint32_t lockOpt, int32_t timeout) {
    if (length > 255) return CONTI_ELOCK_LENGTH;
    const uint32_t rc = ConTI_GenLock(CONTI_LOCKTYPE_LOCK, resource, length, lockOpt, timeout, false);
    return rc == CONTI_ELOCK_TIMEDOUT ? CONTI_ELOCK_BUSY : rc;
}

KOVA_EXPORT uint32_t ConTI_LockOnce(const void *resource, uint16_t length, uint32_t lockOpt,
                                    int32_t timeout) {
    if (length > 255) return CONTI_ELOCK_LENGTH;
    const uint32_t rc = ConTI_GenLock(CONTI_LOCKTYPE_LOCK, resource, length, lockOpt, timeout, true);
    return rc == CONTI_ELOCK_TIMEDOUT ? CONTI_ELOCK_BUSY : rc;
}

KOVA_EXPORT uint32_t ConTI_Unlock(const void *resource, uint16_t length) {
    if (length > 255) return CONTI_ELOCK_LENGTH;
    return ConTI_ReleaseOne(CONTI_LOCKTYPE_LOCK, resource, length) == QMV_ABEND ? QMV_ABEND : QMV_OK;
}

namespace {
// LENGTH of ENQ and DEQ: 1-255, or none for an address lock.
bool lengthOf(const PincaOptions *options, uint16_t *length) {
    *length = 0;
    if ((options->OpMask & 1u << KOVA_BIT_ENQ_LENGTH) == 0) return true;
    const int16_t given = options->Values.LENGTH.Half;
    if (given < 1 || given > 255) return false;
    *length = uint16_t(given);
    return true;
}
} // namespace

KOVA_EXPORT uint32_t ConTI_Enq(PincaOptions *options) {
    uint16_t length = 0;
    if (!lengthOf(options, &length)) return TasTA_RaiseCondition(KOVA_RESP_LENGERR, -1);
    if (SupOS_CheckArea(options->Values.RESOURCE.Ptr, length, 0) != QMV_OK) return QMV_ABEND;
    uint32_t lockOpt = CONTI_LOCKOPT_TIMEOUT;
    int32_t timeout = 0;
    if ((options->OpMask & 1u << KOVA_BIT_ENQ_NOSUSPEND) == 0 &&
        TasCO_ConditionState(KOVA_RESP_ENQBUSY) != 2) {
        timeout = TasTA_MyTCA()->Task.DeadLockTimeout;
        lockOpt = timeout > 0 ? CONTI_LOCKOPT_TIMEOUT : CONTI_LOCKOPT_WAIT;
    }
    const uint32_t rc =
        ConTI_GenLock(CONTI_LOCKTYPE_ENQ, options->Values.RESOURCE.Ptr, length, lockOpt, timeout, false);
    switch (rc) {
    case CONTI_ELOCK_BUSY:
        return TasTA_RaiseCondition(KOVA_RESP_ENQBUSY, -1);
    case CONTI_ELOCK_TIMEDOUT:
        SupER_StoreAbend(SupER_StrToAb("AKCS", 0));
        return QMV_ABEND;
    case QMV_ABEND:
        return rc;
    case CONTI_ELOCK_NOMEMORY:
    case CONTI_ELOCK_WT_NOT_FREED:
        return ConTI_AbendTask("A07B", kova::msg::QMV007043E, 3701);
    default:
        return QMV_OK;
    }
}

KOVA_EXPORT uint32_t ConTI_Deq(PincaOptions *options) {
    uint16_t length = 0;
    if (!lengthOf(options, &length)) return TasTA_RaiseCondition(KOVA_RESP_LENGERR, -1);
    if (SupOS_CheckArea(options->Values.RESOURCE.Ptr, length, 0) != QMV_OK) return QMV_ABEND;
    return ConTI_ReleaseOne(CONTI_LOCKTYPE_ENQ, options->Values.RESOURCE.Ptr, length) == QMV_ABEND ? QMV_ABEND
                                                                                                   : QMV_OK;
}
