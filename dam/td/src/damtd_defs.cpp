// The TDD class callbacks: a queue installed while the region runs gets what region start gives every
// queue (its kind, its locks, its first indirect link); a change may not touch a queue a unit of work
// holds; a delete is refused while the queue is named, a system queue, enabled, open or not empty.
#include "dam/td/src/damtd_int.h"

#include "pin/cv/pincv.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace damtd;

constexpr uint32_t REFUSED = 0x1120000Eu;

// Region start installs its definitions before transient data starts, which prepares them all itself.
bool starting() {
    return area() == nullptr || area()->ModuleState == DAMTD_MODULESTATE_STARTING;
}

} // namespace

KOVA_EXPORT uint32_t DamTD_ProcessInsert(const char *Key, void *IEntry) {
    if (starting()) return QMV_OK;
    auto *e = static_cast<RegTD_IEntry *>(IEntry);
    DamTD_Private *p = DamTD_PrivateOf(e);
    if (e->DestType == REGTD_DESTTYPE_REMOTE &&
        (e->RemoteSysId[0] == '\0' || RegRE_IsRemoteSysId(e->RemoteSysId) == 0)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022118E, 2350, Key, e->RemoteSysId);
        return REFUSED;
    }
    preparePrivate(e, false);
    DamTD_RCA *a = area();
    switch (p->DestType) {
    case DAMTD_DESTTYPE_INDIRECT: {
        void *target = nullptr;
        if (RegTD_GetPtrRun(e->IndirectQueueId, &target, REGDC_DELTAMODE_QUICK) != QMV_OK) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV022114E, 2351, Key, e->IndirectQueueId);
            return REFUSED;
        }
        {
            const SupPR_MutexHold hold(&a->IndirectMutex);
            ++DamTD_PrivateOf(static_cast<RegTD_IEntry *>(target))->IndirectRefCount;
        }
        p->Indirect.Target = target;
        RegTD_DeltaIEntry(target, nullptr, REGDC_DELTAMODE_QUICK);
        break;
    }
    case DAMTD_DESTTYPE_EXTRA:
        p->Extra.EPSerial = DamTD_NextEPSerial();
        break;
    case DAMTD_DESTTYPE_INTRA: {
        const SupPR_MutexHold hold(&a->CountMutex);
        ++a->IPQueueCount;
    }
        // A queue of that name may have saved its read pointer in an earlier life: the next save then
        // updates that record.
        if ((e->RecoveryType != RECOVERY_NONE || a->AllLogical != 0) && task() != nullptr &&
            queueFileName(e->RecoveryType)[0] != '\0' &&
            DamTD_MaybeDupFileHandle(e->RecoveryType) == QMV_OK) {
            char key[KEY_LENGTH], record[20];
            savedKey(Key, key);
            uint32_t length = 0;
            const OperationGuard guard;
            if (sw()->ReadByKey(fileHandle(e->RecoveryType), KEY_LENGTH, key, 0, DAMFS_BRACKETREADLOCK,
                                sizeof record, record, &length) == 0)
                p->Intra.ReadPointerSaved = 1;
        }
        break;
    default:
        break;
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t DamTD_ProcessDelta(const char *Key, void *IEntry, void *Copy, RegDC_WaitControl_t *,
                                        void *) {
    auto *now = static_cast<RegTD_IEntry *>(IEntry);
    const auto *old = static_cast<const RegTD_IEntry *>(Copy);
    if (old != nullptr) {
        const DamTD_Private *op = DamTD_PrivateOf(old);
        if (op->DestType == DAMTD_DESTTYPE_INTRA && isLogical(old) &&
            (holderOf(op->Intra.ReadLock) != 0 || holderOf(op->Intra.WriteLock) != 0))
            return REFUSED;
        if (now->DestType == old->DestType &&
            std::memcmp(now->RemoteName, old->RemoteName, sizeof now->RemoteName) == 0)
            return QMV_OK;
    }
    const int32_t kind = classify(now);
    if (kind < 0)
        SUPER_HALT_REGION_U5701("kind >= 0", COMPONENT, 2352, "Queue %s has illegal DestType %d", Key,
                                int(kind));
    DamTD_PrivateOf(now)->DestType = kind;
    return QMV_OK;
}

KOVA_EXPORT uint32_t DamTD_ValidDelete(const char *Key, void *IEntry) {
    if (starting()) return QMV_OK;
    const auto *e = static_cast<const RegTD_IEntry *>(IEntry);
    const DamTD_Private *p = DamTD_PrivateOf(e);
    if (p->IndirectRefCount != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022115E, 2353, Key, int(p->IndirectRefCount));
        return REFUSED;
    }
    if ((p->TDFlags & DAMTD_FLAG_SYSTEM) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022116E, 2354, Key);
        return REFUSED;
    }
    if (p->DestType == DAMTD_DESTTYPE_INTRA) {
        if (p->Intra.ReadPointer != p->Intra.WritePointer) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV022117E, 2355, Key);
            return REFUSED;
        }
        if ((p->TDFlags & DAMTD_FLAG_DISABLED) == 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV022112E, 2356, Key);
            return REFUSED;
        }
        if (isLogical(e) && (p->Intra.ShadowReadPointer != p->Intra.ShadowWritePointer ||
                             p->Intra.ShadowReadPointer != p->Intra.ReadPointer))
            SUPER_HALT_REGION_U5701("the disabled logical queue has no work in flight", COMPONENT, 2357,
                                    "Queue %s was disabled but had outstanding transactions", Key);
    } else if (p->DestType == DAMTD_DESTTYPE_EXTRA &&
               (p->TDFlags & (DAMTD_FLAG_DISABLED | DAMTD_FLAG_CLOSED)) !=
                   (DAMTD_FLAG_DISABLED | DAMTD_FLAG_CLOSED)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022111E, 2358, Key);
        return REFUSED;
    }
    return QMV_OK;
}

namespace {
// The entry's storage goes after this: its locks leave the mutex chains first, or the chain keeps a member in
// freed storage whose reuse breaks the links of its neighbours. A lock that still has waiters stays as it is.
void endLock(DamTD_QueueLock *lock) {
    if (lock->Mutex.Type == 0 || lock->Cond.Chain.First || lock->Cond.Chain.Last) return;
    SupPR_CondTerminate(&lock->Cond);
    SupPR_MutexTerminate(&lock->Mutex);
}
} // namespace

KOVA_EXPORT uint32_t DamTD_ProcessDelete(const char *Key, void *IEntry) {
    auto *e = static_cast<RegTD_IEntry *>(IEntry);
    if (e->ConvTemplate) (void)PinCV_ProcessDelete(Key, e, PINCV_TDD);
    if (starting()) return QMV_OK;
    DamTD_Private *p = DamTD_PrivateOf(e);
    DamTD_RCA *a = area();
    switch (p->DestType) {
    case DAMTD_DESTTYPE_INDIRECT:
        if (auto *target = static_cast<RegTD_IEntry *>(p->Indirect.Target.get())) {
            const SupPR_MutexHold hold(&a->IndirectMutex);
            --DamTD_PrivateOf(target)->IndirectRefCount;
        }
        break;
    case DAMTD_DESTTYPE_INTRA:
        // Records the queue has read stay in its queue file until a cold start empties it.
        {
            const SupPR_MutexHold hold(&a->CountMutex);
            --a->IPQueueCount;
        }
        endLock(&p->Intra.ReadLock);
        endLock(&p->Intra.WriteLock);
        break;
    case DAMTD_DESTTYPE_EXTRA:
        endLock(&p->Extra.ReadLock);
        break;
    default:
        break;
    }
    return QMV_OK;
}
