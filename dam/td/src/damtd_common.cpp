// The helpers every transient-data source shares: the region and task areas, the lock owner and its
// time-out, statistics, the entry behind a use, and the classification and locks of a queue entry.
#include "dam/td/src/damtd_int.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

#include <atomic>
#include <cstring>

namespace damtd {

// Reaches transient data's region and task areas through the kernel's anchors, giving null while
// an anchor is unset, and builds on them the small steps that the read, write, flush and
// definition code share. The kind of a queue is worked out from its definition by classify;
// preparePrivate stores it in the entry's private part and sets up the locks that fit it. Later
// code switches on that stored kind.
DamTD_RCA *area() {
    return ConCO_RCAptr != nullptr ? reinterpret_cast<DamTD_RCA *>(ConCO_RCAptr->DamTD_RCA) : nullptr;
}

TCA_DamTD *task() {
    return TasTA_TheTCA != nullptr ? reinterpret_cast<TCA_DamTD *>(TasTA_TheTCA->Task.TCA_DamTD) : nullptr;
}

uint32_t owner() {
    return uint32_t(TasTA_MyTCA()->AppSrvId);
}

// Gives 0 when the thread has no task area.
int32_t lockTimeout() {
    return TasTA_TheTCA != nullptr ? TasTA_TheTCA->Task.DeadLockTimeout : 0;
}

void symptom(const char *function, uint32_t message, uint32_t msn, uint32_t rc, const char *text) {
    SupER_StoreSymptom(function, KOVA_SERVICE_LEVEL, int32_t(msn), message, msn, SUPER_SOURCE_ASSERT, rc, 0,
                       text);
    SupER_FlushSymptom();
}

// An event counted before the region area exists is dropped. The add is atomic but relaxed: no
// count is lost, and no other data may rely on its order.
void count(uint32_t item) {
    DamTD_RCA *a = area();
    if (a == nullptr) return;
    std::atomic_ref<uint32_t>(a->GlobalStats[item].Count).fetch_add(1, std::memory_order_relaxed);
}

RegTD_IEntry *entryOf(RegDC_UseControl_t *use) {
    return reinterpret_cast<RegTD_IEntry *>(use->IEntry.get());
}

// Only a missing entry abends the task; any other return code is dropped here.
void endUse(RegDC_UseControl_t *use) {
    const uint32_t rc = RegTD_EndUseRun(use);
    if (rc == REGTD_WENTRY_NOTFOUND)
        SUPER_ABEND_TASK("rc != REGTD_WENTRY_NOTFOUND", COMPONENT, 2230,
                         "RegTD entry disappeared when in use!");
}

// One atomic step: a remote queue's requests count under a use alone, without the queue's lock.
void countEntry(RegTD_IEntry *e, bool write) {
    std::atomic_ref<uint32_t>(e->Stats[write ? 1 : 0].Value).fetch_add(1, std::memory_order_relaxed);
}

// Takes at most four bytes of the key and cuts trailing blanks, so "AB  " gives "AB" and a key of
// blanks gives an empty name.
void queueName(const RegTD_IEntry *e, char name[5]) {
    size_t n = strnlen(e->Key, 4);
    while (n > 0 && e->Key[n - 1] == ' ')
        --n;
    std::memcpy(name, e->Key, n);
    name[n] = '\0';
}

int32_t classify(const RegTD_IEntry *e) {
    // Tested before DestType, so an intrapartition definition that names a remote system counts as
    // remote. A REGTD_DESTTYPE_REMOTE entry failing this test ends as -1, which is why
    // DamTD_ProcessInsert refuses it before preparePrivate would halt the region.
    if (e->RemoteSysId[0] != '\0' && RegRE_IsRemoteSysId(e->RemoteSysId) != 0) return DAMTD_DESTTYPE_REMOTE;
    switch (e->DestType) {
    case REGTD_DESTTYPE_INTRAPARTITION:
        return DAMTD_DESTTYPE_INTRA;
    case REGTD_DESTTYPE_EXTRAPARTITION:
        return DAMTD_DESTTYPE_EXTRA;
    case REGTD_DESTTYPE_INDIRECT:
        return DAMTD_DESTTYPE_INDIRECT;
    default:
        return -1;
    }
}

void initLock(DamTD_QueueLock *lock, const char *tag) {
    SupPR_MutexInit(&lock->Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, tag);
    SupPR_CondInit(&lock->Cond);
    lock->Id = 0;
}

void preparePrivate(RegTD_IEntry *e, bool atStart) {
    DamTD_Private *p = DamTD_PrivateOf(e);
    const int32_t kind = classify(e);
    if (kind < 0)
        SUPER_HALT_REGION_U5701("kind >= 0", COMPONENT, 2231, "Queue %s has illegal DestType %d", e->Key,
                                int(kind));
    // Stored before the atStart return, so the kind is known even when the locks are left for
    // later.
    p->DestType = kind;
    std::memcpy(p->Tag, "QMV22PRV", 8);
    if (atStart) return; // the start resolves chains first and gives the final queues their locks
    // Remote and indirect queues get no lock here; DamTD_ProcessDelete ends the same locks by the
    // same kinds, so change both together.
    if (kind == DAMTD_DESTTYPE_INTRA) {
        initLock(&p->Intra.ReadLock, DamTD_Private::IntraReadLockSignature);
        initLock(&p->Intra.WriteLock, DamTD_Private::IntraWriteLockSignature);
    } else if (kind == DAMTD_DESTTYPE_EXTRA) {
        initLock(&p->Extra.ReadLock, DamTD_Private::ExtraReadLockSignature);
    }
}

} // namespace damtd

KOVA_EXPORT DamTD_RCA *DamTD_Area(void) {
    return damtd::area();
}

KOVA_EXPORT TCA_DamTD *DamTD_TaskData(void) {
    return damtd::task();
}
