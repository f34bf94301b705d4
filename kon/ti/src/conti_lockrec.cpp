// The records of the lock table: lock resources in their 19 buckets, the wait tokens queued on them, their
// trace events and the self-check of their tags.
#include "kon/ti/src/conti_lock.h"

#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sto/re/store_blockcache.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

namespace {

uint64_t addressOf(const void *resource) {
    return uint64_t(reinterpret_cast<uintptr_t>(resource));
}

uint32_t myId() {
    return uint32_t(TasTA_MyTCA()->AppSrvId);
}

uint32_t introspect(uint32_t level, const void *record, const char (&tag)[8], uint32_t message,
                    uint32_t msn) {
    if (level != 0 || std::memcmp(record, tag, 8) == 0) return QMV_OK;
    char address[24];
    std::snprintf(address, sizeof address, "%p", record);
    char found[9] = {};
    std::memcpy(found, record, 8);
    SupER_Log(SUPER_CONSOLE, message, msn, address, tag, found);
    return CONTI_ELOCK_CORRUPT;
}

constexpr char kLRTag[8] = "QMV07LR";
constexpr char kWTTag[8] = "QMV07WT";

} // namespace

uint32_t ConTI_HashLR(const void *resource, uint16_t length) {
    if (length == 0) return uint32_t(addressOf(resource) % CONTI_LOCK_BUCKETS);
    uint32_t h = 0;
    const auto *name = static_cast<const int8_t *>(resource);
    for (uint16_t i = 0; i < length; ++i)
        h = h * 11 + uint32_t(int32_t(name[i]));
    return h % CONTI_LOCK_BUCKETS;
}

// A task takes and gives back the same locks unit after unit of work (a recoverable queue's name from its
// update to its commit): the record and its name go through the thread's block cache, not the pool's mutex.
uint32_t ConTI_NewLR(const void *resource, uint16_t length, uint32_t lockType, uint32_t bucket) {
    void *block = nullptr;
    if (StoRE_RegionAllocateCached(sizeof(ConTI_LR), kLRTag, KOVA_COMP_IC, &block) != QMV_OK)
        return CONTI_ELOCK_NOMEMORY;
    auto *lr = static_cast<ConTI_LR *>(block);
    void *copy = nullptr;
    const uint32_t size = length != 0 ? length : sizeof(uint64_t);
    if (StoRE_RegionAllocateCached(size, nullptr, KOVA_COMP_IC, &copy) != QMV_OK) {
        StoRE_RegionDeallocateCached(lr, 0);
        return CONTI_ELOCK_NOMEMORY;
    }
    if (length != 0) {
        std::memcpy(copy, resource, length);
    } else {
        const uint64_t value = addressOf(resource);
        std::memcpy(copy, &value, sizeof value);
    }
    lr->Resource = copy;
    lr->Length = length;
    lr->LockType = lockType;
    lr->Owner = myId();
    lr->NumLocks = 1;
    lr->Waiters = nullptr;
    RegionPtr<ConTI_LR> &head = ConTI_Area()->LockHashTable[bucket].Head;
    lr->Next = head;
    head = lr;
    return QMV_OK;
}

ConTI_LR *ConTI_GetLR(const void *resource, uint16_t length, uint32_t bucket, uint32_t lockType) {
    const uint64_t value = addressOf(resource);
    for (ConTI_LR *lr = ConTI_Area()->LockHashTable[bucket].Head; lr != nullptr; lr = lr->Next) {
        if (lr->LockType != lockType || lr->Length != length) continue;
        if (length != 0 ? std::memcmp(lr->Resource.get(), resource, length) == 0
                        : std::memcmp(lr->Resource.get(), &value, sizeof value) == 0)
            return lr;
    }
    return nullptr;
}

uint32_t ConTI_DelLR(ConTI_LR *lr, uint32_t bucket) {
    SUPER_ASSERT(lr != nullptr, KOVA_COMP_IC, 3301, "A57A", SUPER_HALT_TASK,
                 "Attempting to delete NULL Lock Resource");
    RegionPtr<ConTI_LR> *link = &ConTI_Area()->LockHashTable[bucket].Head;
    while (*link && link->get() != lr)
        link = &(*link)->Next;
    if (!*link) return CONTI_ELOCK_NOT_IN_BUCKET;
    *link = lr->Next;
    StoRE_RegionDeallocateCached(lr->Resource.get(), 0);
    return StoRE_RegionDeallocateCached(lr, 0) == QMV_OK ? QMV_OK : CONTI_ELOCK_NOMEMORY;
}

uint32_t ConTI_NewWT(ConTI_LR *lr, uint32_t lockType, ConTI_WT **token) {
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(ConTI_WT), kWTTag, KOVA_COMP_IC, &block) != QMV_OK)
        return CONTI_ELOCK_NOMEMORY;
    auto *t = static_cast<ConTI_WT *>(block);
    t->Owner = myId();
    t->LockType = lockType;
    SupPR_MutexInit(&t->Pair.Mutex, SUPPR_MUTEXTYPE_CRUCIAL, ConTI_WT::PairSignature);
    SupPR_CondInit(&t->Pair.Cond);
    t->Pair.TimedOut = 0;
    t->Next = nullptr;
    RegionPtr<ConTI_WT> *link = &lr->Waiters;
    while (*link)
        link = &(*link)->Next;
    *link = t;
    *token = t;
    return QMV_OK;
}

uint32_t ConTI_DelWT(ConTI_WT *token, ConTI_LR *lr) {
    RegionPtr<ConTI_WT> *link = &lr->Waiters;
    while (*link && link->get() != token)
        link = &(*link)->Next;
    if (!*link) return QMV_OK;
    *link = token->Next;
    SupPR_CondTerminate(&token->Pair.Cond);
    SupPR_MutexTerminate(&token->Pair.Mutex);
    return StoRE_RegionDeallocate(token, 0) == QMV_OK ? QMV_OK : CONTI_ELOCK_WT_NOT_FREED;
}

const void *ConTI_LockBytes(const ConTI_LR *lr, uint16_t *size) {
    *size = lr->Length != 0 ? lr->Length : uint16_t(sizeof(uint64_t));
    return lr->Resource.get();
}

void ConTI_TraceLR(int16_t length, const void *resource, uint32_t baseId, uint32_t value) {
    if (!InfTR_Selected(KOVA_COMP_IC, INFTR_CLASS_EVENT)) return;
    struct {
        uint32_t Value;
        int16_t Length;
        uint8_t Data[258];
    } record{};
    static_assert(sizeof record == 264);
    record.Value = value;
    record.Length = length;
    if (length > 0) {
        std::memcpy(record.Data, resource, size_t(length));
    } else {
        const uint64_t address = addressOf(resource);
        std::memcpy(record.Data, &address, sizeof address);
    }
    InfTR_TraceEvent(KOVA_COMP_IC, baseId + (length > 0 ? 0 : 1), sizeof record, &record);
}

void ConTI_TraceWT(uint32_t baseId, int16_t length, const void *resource, uint16_t holder, uint16_t waiter,
                   uint32_t extra) {
    if (!InfTR_Selected(KOVA_COMP_IC, INFTR_CLASS_EVENT)) return;
    struct {
        uint16_t Marker;
        int16_t Length;
        uint8_t Data[256];
        uint16_t Holder;
        uint16_t Waiter;
        uint32_t Extra;
    } record{};
    static_assert(sizeof record == 268);
    record.Marker = 255;
    record.Length = length;
    if (length > 0) {
        std::memcpy(record.Data, resource,
                    size_t(length) < sizeof record.Data ? size_t(length) : sizeof record.Data);
    } else {
        const uint64_t address = addressOf(resource);
        std::memcpy(record.Data, &address, sizeof address);
    }
    record.Holder = holder;
    record.Waiter = waiter;
    record.Extra = extra;
    InfTR_TraceEvent(KOVA_COMP_IC, baseId + (length > 0 ? 0 : 1), sizeof record, &record);
}

uint32_t ConTI_IntrospectLR(uint32_t level, const ConTI_LR *lr) {
    return introspect(level, lr, kLRTag, kova::msg::QMV007028E, 3401);
}

uint32_t ConTI_IntrospectWT(uint32_t level, const ConTI_WT *token) {
    return introspect(level, token, kWTTag, kova::msg::QMV007035E, 3402);
}

uint32_t ConTI_IntrospectHTE(uint32_t level) {
    ConTI_ControlArea *a = ConTI_Area();
    for (ConTI_LockBucket &bucket : a->LockHashTable) {
        SupPR_MutexLockFP(&bucket.Mutex);
        uint32_t rc = QMV_OK;
        for (const ConTI_LR *lr = bucket.Head; lr != nullptr && rc == QMV_OK; lr = lr->Next) {
            rc = ConTI_IntrospectLR(level, lr);
            for (const ConTI_WT *t = lr->Waiters; t != nullptr && rc == QMV_OK; t = t->Next)
                rc = ConTI_IntrospectWT(level, t);
            if (rc != QMV_OK) break;
        }
        SupPR_MutexUnlockFP(&bucket.Mutex);
        if (rc != QMV_OK) return rc;
    }
    return QMV_OK;
}
