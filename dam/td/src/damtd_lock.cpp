// Queue locks: one owner word per lock, tested and changed under the lock's mutex, waiters asleep on its
// condition; the release at the end of an operation, and the locks of a dead server freed by the reaper
// (with its unprepared units of work backed out).
#include "dam/td/src/damtd_int.h"

#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

namespace {

using namespace damtd;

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
        SUPER_ABEND_TASK("FALSE", COMPONENT, 2240, "Illegal operation type %d specified in lock call",
                         int(type));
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
        SUPER_ABEND_TASK("FALSE", COMPONENT, 2241,
                         "Illegal operation type %d specified in queue release call", int(type));
    }
    endUse(use);
}

} // namespace

namespace damtd {
DamTD_StandIns standIns{};

bool tryLock(RegDC_UseControl_t *use, uint32_t type, uint32_t id) {
    DamTD_QueueLock *lock = lockOf(use, type);
    SupPR_MutexLockFP(&lock->Mutex);
    const bool free = lock->Id == 0;
    if (free) lock->Id = id;
    SupPR_MutexUnlockFP(&lock->Mutex);
    return free;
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
    SupPR_MutexLockFP(&lock->Mutex);
    if (lock->Id == Owner) {
        SupPR_MutexUnlockFP(&lock->Mutex);
        return DAMTD_ERECURSIVE_LOCK;
    }
    while (lock->Id != 0) {
        const uint32_t rc = SupPR_CondTimedWait(&lock->Cond, &lock->Mutex, Timeout);
        if (rc == SUPPR_COND_TIMEDOUT || rc == SUPPR_COND_NO_STORAGE) {
            SupPR_MutexUnlockFP(&lock->Mutex);
            return rc == SUPPR_COND_TIMEDOUT ? DAMTD_ETIMEOUT : DAMTD_EFAILED;
        }
    }
    if (OperationType < DAMTD_OPERATIONTYPE_IP_SET_READ) {
        const uint16_t flags = privateOf(UsePtr)->TDFlags;
        if ((flags & (DAMTD_FLAG_DISABLED | DAMTD_FLAG_CLOSED)) != 0) {
            SupPR_MutexUnlockFP(&lock->Mutex);
            return (flags & DAMTD_FLAG_DISABLED) != 0 ? DAMTD_EDISABLED : DAMTD_ENOTOPEN;
        }
    }
    lock->Id = Owner;
    setLocked(OperationType, UsePtr);
    SupPR_MutexUnlockFP(&lock->Mutex);
    return QMV_OK;
}

KOVA_EXPORT void DamTD_Unlock(RegDC_UseControl_t *UsePtr, uint32_t OperationType, uint32_t Owner) {
    if (standIns.Unlock != nullptr) return standIns.Unlock(UsePtr, OperationType, Owner);
    DamTD_QueueLock *lock = lockOf(UsePtr, OperationType);
    SupPR_MutexLockFP(&lock->Mutex);
    if (lock->Id == Owner) {
        lock->Id = 0;
        // A waiter joins the chain before it lets the lock's mutex go, so an empty chain seen under that
        // mutex has nobody to wake.
        if (lock->Cond.Chain.First) SupPR_DoCondWakeup(&lock->Cond, 1, 1);
    }
    if (recordsLock(OperationType))
        if (TCA_DamTD *t = task()) t->LockedQueue = nullptr;
    SupPR_MutexUnlockFP(&lock->Mutex);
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
