// Queue locks: one owner word per lock, taken and given back by compare-and-swap while nobody waits; a task
// that finds the lock held sleeps on its condition under its mutex. The release at the end of an operation,
// and the locks of a dead server freed by the reaper (with its unprepared units of work backed out).
#include "dam/td/src/damtd_int.h"

#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

#include <atomic>

namespace {

using namespace damtd;

std::atomic_ref<uint32_t> idOf(DamTD_QueueLock *lock) {
    return std::atomic_ref<uint32_t>(lock->Id);
}

// Sleeps until owner takes the lock: 0, DAMTD_ETIMEOUT or DAMTD_EFAILED. The flag goes into Id under the
// mutex, which the wait gives up only once this task is on the condition's chain; so a holder that meets
// the flag when it gives the lock back takes the mutex and finds every sleeper there to wake.
uint32_t waitFor(DamTD_QueueLock *lock, uint32_t owner, int32_t timeout) {
    const std::atomic_ref<uint32_t> id = idOf(lock);
    uint32_t rc = QMV_OK;
    const SupPR_MutexHold hold(&lock->Mutex);
    for (;;) {
        uint32_t seen = id.load();
        if (seen == 0) {
            if (id.compare_exchange_strong(seen, owner)) break;
            continue;
        }
        if ((seen & DAMTD_LOCK_WAITERS) == 0 && !id.compare_exchange_strong(seen, seen | DAMTD_LOCK_WAITERS))
            continue;
        const uint32_t waited = SupPR_CondTimedWait(&lock->Cond, hold.mutex(), timeout);
        if (waited == SUPPR_COND_TIMEDOUT || waited == SUPPR_COND_NO_STORAGE) {
            rc = waited == SUPPR_COND_TIMEDOUT ? DAMTD_ETIMEOUT : DAMTD_EFAILED;
            break;
        }
    }
    // Nobody left asleep: the holder gives the lock back without the mutex again. A woken waiter that has
    // not yet looked sets the flag anew before it sleeps.
    if (!lock->Cond.Chain.First) id.fetch_and(~DAMTD_LOCK_WAITERS);
    return rc;
}

bool recordsLock(uint32_t type) {
    return type >= DAMTD_OPERATIONTYPE_PH_READ && type <= DAMTD_OPERATIONTYPE_EP_WRITE;
}

DamTD_QueueLock *lockOf(RegDC_UseControl_t *use, uint32_t type) {
    DamTD_Private *p = privateOf(use);
    switch (type) {
    case DAMTD_OPERATIONTYPE_LG_READ:
    case DAMTD_OPERATIONTYPE_PH_READ:
    case DAMTD_OPERATIONTYPE_NR_READ:
    case DAMTD_OPERATIONTYPE_IP_SET_READ:
        return &p->Intra.ReadLock;
    case DAMTD_OPERATIONTYPE_LG_WRITE:
    case DAMTD_OPERATIONTYPE_PH_WRITE:
    case DAMTD_OPERATIONTYPE_NR_WRITE:
    case DAMTD_OPERATIONTYPE_IP_SET_WRITE:
        return &p->Intra.WriteLock;
    case DAMTD_OPERATIONTYPE_EP_READ:
    case DAMTD_OPERATIONTYPE_EP_WRITE:
    case DAMTD_OPERATIONTYPE_EP_SET_READ:
    case DAMTD_OPERATIONTYPE_EP_SET_WRITE:
        return &p->Extra.ReadLock;
    default:
        SUPER_ABEND_TASK("type is a known operation type", COMPONENT, 2240,
                         "Illegal operation type %d specified in lock call", int(type));
        return nullptr;
    }
}

void setLocked(uint32_t type, RegDC_UseControl_t *use) {
    if (!recordsLock(type)) return;
    if (TCA_DamTD *t = task()) t->LockedQueue = use;
}

void unlockBoth(RegDC_UseControl_t *use, uint32_t read, uint32_t write, uint32_t id) {
    DamTD_Unlock(use, read, id);
    DamTD_Unlock(use, write, id);
}

void release(RegDC_UseControl_t *use, uint32_t type, uint32_t id, bool maybe) {
    switch (type) {
    case DAMTD_OPERATIONTYPE_LG_READ:
    case DAMTD_OPERATIONTYPE_LG_WRITE:
        if (maybe) return; // the unit of work keeps lock and use until syncpoint
        DamTD_Unlock(use, type, id);
        break;
    case DAMTD_OPERATIONTYPE_LG_BOTH:
        if (maybe) return;
        unlockBoth(use, DAMTD_OPERATIONTYPE_LG_READ, DAMTD_OPERATIONTYPE_LG_WRITE, id);
        break;
    case DAMTD_OPERATIONTYPE_PH_READ:
        DamTD_Unlock(use, type, id);
        if (maybe) return; // the use stays until the read pointer is saved at syncpoint
        break;
    case DAMTD_OPERATIONTYPE_PH_BOTH:
    case DAMTD_OPERATIONTYPE_NR_BOTH:
        if (maybe)
            unlockBoth(use, DAMTD_OPERATIONTYPE_NR_READ, DAMTD_OPERATIONTYPE_NR_WRITE, id);
        else
            unlockBoth(use, DAMTD_OPERATIONTYPE_LG_READ, DAMTD_OPERATIONTYPE_LG_WRITE, id);
        break;
    case DAMTD_OPERATIONTYPE_PH_WRITE:
    case DAMTD_OPERATIONTYPE_NR_READ:
    case DAMTD_OPERATIONTYPE_NR_WRITE:
    case DAMTD_OPERATIONTYPE_EP_READ:
    case DAMTD_OPERATIONTYPE_EP_WRITE:
        DamTD_Unlock(use, type, id);
        break;
    default:
        SUPER_ABEND_TASK("type is a known operation type", COMPONENT, 2241,
                         "Illegal operation type %d specified in queue release call", int(type));
    }
    endUse(use);
}

} // namespace

namespace damtd {
DamTD_StandIns standIns{};

bool tryLock(RegDC_UseControl_t *use, uint32_t type, uint32_t id) {
    uint32_t free = 0;
    return idOf(lockOf(use, type)).compare_exchange_strong(free, id);
}

void freeLock(DamTD_QueueLock *lock, uint32_t id) {
    const std::atomic_ref<uint32_t> word = idOf(lock);
    uint32_t seen = id;
    if (word.compare_exchange_strong(seen, 0) || (seen & ~DAMTD_LOCK_WAITERS) != id) return;
    // Flagged: under the mutex only the holder changes Id, and the sleepers are all on the chain.
    const SupPR_MutexHold hold(&lock->Mutex);
    if ((word.load() & ~DAMTD_LOCK_WAITERS) == id) {
        word.store(0);
        if (lock->Cond.Chain.First) SupPR_DoCondWakeup(&lock->Cond, 1, 1);
    }
}
} // namespace damtd

KOVA_EXPORT void DamTD_SetStandIns(const DamTD_StandIns *StandIns) {
    standIns = StandIns != nullptr ? *StandIns : DamTD_StandIns{};
}

KOVA_EXPORT uint32_t DamTD_Lock(RegDC_UseControl_t *UsePtr, uint32_t OperationType, uint32_t Owner,
                                int32_t Timeout) {
    if (standIns.Lock != nullptr) return standIns.Lock(UsePtr, OperationType, Owner, Timeout);
    if (Timeout == INT32_MIN) Timeout = INT32_MIN + 1; // keeps a shortage of wait storage a result
    DamTD_QueueLock *lock = lockOf(UsePtr, OperationType);
    uint32_t seen = 0;
    if (!idOf(lock).compare_exchange_strong(seen, Owner)) {
        if ((seen & ~DAMTD_LOCK_WAITERS) == Owner) return DAMTD_ERECURSIVE_LOCK;
        const uint32_t waited = waitFor(lock, Owner, Timeout);
        if (waited != QMV_OK) return waited;
    }
    // Read once the lock is ours: a change its last holder made shows.
    if (OperationType < DAMTD_OPERATIONTYPE_IP_SET_READ) {
        const uint16_t flags = privateOf(UsePtr)->TDFlags;
        if ((flags & (DAMTD_FLAG_DISABLED | DAMTD_FLAG_CLOSED)) != 0) {
            freeLock(lock, Owner);
            return (flags & DAMTD_FLAG_DISABLED) != 0 ? DAMTD_EDISABLED : DAMTD_ENOTOPEN;
        }
    }
    setLocked(OperationType, UsePtr);
    return QMV_OK;
}

KOVA_EXPORT void DamTD_Unlock(RegDC_UseControl_t *UsePtr, uint32_t OperationType, uint32_t Owner) {
    if (standIns.Unlock != nullptr) return standIns.Unlock(UsePtr, OperationType, Owner);
    freeLock(lockOf(UsePtr, OperationType), Owner);
    if (recordsLock(OperationType))
        if (TCA_DamTD *t = task()) t->LockedQueue = nullptr;
}

KOVA_EXPORT void DamTD_ReleaseQueue(RegDC_UseControl_t *UsePtr, uint32_t OperationType, uint32_t Owner) {
    release(UsePtr, OperationType, Owner, false);
}

KOVA_EXPORT void DamTD_MaybeReleaseQueue(RegDC_UseControl_t *UsePtr, uint32_t OperationType, uint32_t Owner) {
    release(UsePtr, OperationType, Owner, true);
}

KOVA_EXPORT void DamTD_CleanUpLocks(TCA *tca) {
    if (tca == nullptr) return;
    const auto id = uint32_t(tca->AppSrvId);
    const auto *t = reinterpret_cast<const TCA_DamTD *>(tca->Task.TCA_DamTD);
    auto *use = static_cast<RegDC_UseControl_t *>(t->LockedQueue.get());
    if (use != nullptr && use->IEntry) {
        DamTD_Private *p = privateOf(use);
        if (p->DestType == DAMTD_DESTTYPE_EXTRA) {
            freeLock(&p->Extra.ReadLock, id);
        } else if (p->DestType == DAMTD_DESTTYPE_INTRA) {
            freeLock(&p->Intra.ReadLock, id);
            freeLock(&p->Intra.WriteLock, id);
        }
    }
    cleanUpDeadWork(tca);
}
