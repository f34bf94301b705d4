// The transaction table: one bucket per application server (key = the owning process's id modulo the
// bucket count), each a chain ordered by HashKey, highest first, with one spare slot beside it. Lock order:
// bucket mutex, then RSInfoMutex; a structure's own mutex is never taken under a bucket mutex here.
#include "base/procwords.h"
#include "platform/toolkit/ombrix_deferred.h"
#include "platform/toolkit/ombrix_tran.h"
#include "reg/tr/regtr.h"
#include "sto/re/store.h"
#include "tas/lu/src/taslu_int.h"
#include "msg/msgids.h"

#include <atomic>
#include <cstddef>
#include <cstring>

namespace {

// A recovery server's block names its first unit of work, which is also its task's current one: when that
// one goes, the next of the same server takes both places (bucket mutex held, then RSInfoMutex). A block
// names a structure only from a walk of the structure's bucket under its mutex, after the block was chained:
// under that mutex an empty chain means that no block names t.
void handOverFirstTransaction(TasLU_Transaction *t, const Tid &key) {
    TasLU_Control *c = taslu::theControl();
    if (std::atomic_ref<RegionAddr>(c->RSInfoChain).load(std::memory_order_relaxed).word() == 0) return;
    SupPR_MutexLockFP(&c->RSInfoMutex);
    for (TasLU_RSInfo *b = static_cast<TasLU_RSInfo *>(c->RSInfoChain.get()); b != nullptr; b = b->Next) {
        if (b->FirstTransaction.get() != t) continue;
        TasLU_Transaction *next = t->Next;
        if (next != nullptr && next->Tid.ProcessId == key.ProcessId) {
            b->FirstTransaction = next;
            taslu::takeAsCurrent(next);
        } else {
            b->FirstTransaction = nullptr;
            taslu::tca()->TaskNumber = 0;
            taslu::task().CurrentTransaction = nullptr;
            taslu::task().CurrentTidValid = 0;
        }
        break;
    }
    SupPR_MutexUnlockFP(&c->RSInfoMutex);
}

constexpr char kTag[8] = {'Q', 'M', 'V', '1', '6', 'T', 'R', 'N'};
constexpr char kSpareTag[8] = {'Q', 'M', 'V', '1', '6', 'S', 'P', 'R'};

// The spares beside hte, or null when the table keeps none.
TasLU_Spares *sparesOf(const TasLU_HTE *hte) {
    TasLU_Control *c = taslu::theControl();
    TasLU_SpareTable *spares = c->SpareTable;
    return spares != nullptr ? &spares->Spare[hte - c->HashTable->HTE] : nullptr;
}
// The spares beside the bucket of process processId.
TasLU_Spares *sparesOf(uint32_t processId) {
    const TasLU_HashTable *table = taslu::theControl()->HashTable;
    return sparesOf(&table->HTE[processId % table->HTECount]);
}
RegionPtr<TasLU_Transaction> *spareSlot(const TasLU_HTE *hte) {
    TasLU_Spares *spares = sparesOf(hte);
    return spares != nullptr ? &spares->Transaction : nullptr;
}

// Every field but the mutex to zero, with the structure's own tag.
void clearAroundMutex(TasLU_Transaction *t) {
    char *p = reinterpret_cast<char *>(t);
    constexpr size_t mutexAt = offsetof(TasLU_Transaction, Mutex), mutexEnd = mutexAt + sizeof(SupPR_Mutex);
    std::memset(p, 0, mutexAt);
    std::memset(p + mutexEnd, 0, sizeof *t - mutexEnd);
    std::memcpy(t->StorageTag, kTag, sizeof kTag);
}

// A structure for a new unit of work (bucket mutex held): the bucket's parked one, else a new block with a
// new mutex; null when the pool has no room.
TasLU_Transaction *newStructure(TasLU_HTE *hte) {
    RegionPtr<TasLU_Transaction> *slot = spareSlot(hte);
    if (slot != nullptr && *slot) {
        TasLU_Transaction *t = *slot;
        *slot = nullptr;
        clearAroundMutex(t);
        return t;
    }
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(TasLU_Transaction), "QMV16TRN", KOVA_COMP_LU, &block) != QMV_OK)
        return nullptr;
    auto *t = static_cast<TasLU_Transaction *>(block);
    std::memset(reinterpret_cast<char *>(t) + 8, 0, sizeof *t - 8);
    SupPR_MutexInit(&t->Mutex, SUPPR_MUTEXTYPE_CRUCIAL, TasLU_Transaction::MutexSignature);
    return t;
}

// Ends a structure that has left its chain (bucket mutex held): parked in the bucket's empty slot when its
// mutex is free, else its mutex ended and its block freed (a held mutex ends in the mutex layer's abend).
// Its Tid is cleared, so the task's cached pointer to it no longer matches any unit of work.
void endStructure(TasLU_HTE *hte, TasLU_Transaction *t) {
    RegionPtr<TasLU_Transaction> *slot = spareSlot(hte);
    if (slot != nullptr && !*slot && SUPPR_MUTEX_OWNER_VALUE(&t->Mutex) == 0) {
        std::memcpy(t->StorageTag, kSpareTag, sizeof kSpareTag);
        t->Tid = Tid{0, 0};
        t->Registrations = nullptr;
        t->RegistrationCount = 0;
        *slot = t;
        return;
    }
    // A freed block keeps no Tid either: a pointer to it cached before the end matches no unit of work.
    t->Tid = Tid{0, 0};
    SupPR_MutexTerminate(&t->Mutex);
    StoRE_RegionDeallocate(t, 1);
}

// Takes t, found behind previous, out of hte's chain (bucket mutex held).
void unlinkLocked(TasLU_HTE *hte, TasLU_Transaction *t, TasLU_Transaction *previous) {
    if (previous != nullptr)
        previous->Next = t->Next;
    else
        hte->FirstTransaction = t->Next;
    --hte->TransactionCount;
}

} // namespace

TasLU_Registration *taslu::newRegistration(const Tid &tid) {
    if (TasLU_Spares *spares = sparesOf(tid.ProcessId)) {
        using Slot = std::atomic_ref<RegionPtr<TasLU_Registration>>;
        if (TasLU_Registration *r = Slot(spares->Registration).exchange(RegionPtr<TasLU_Registration>()))
            return r;
    }
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(TasLU_Registration), nullptr, KOVA_COMP_LU, &block) != QMV_OK)
        return nullptr;
    return static_cast<TasLU_Registration *>(block);
}

bool taslu::parkRegistration(const Tid &tid, TasLU_Registration *r) {
    r->Next = nullptr;
    TasLU_Spares *spares = sparesOf(tid.ProcessId);
    RegionPtr<TasLU_Registration> empty;
    return spares != nullptr && std::atomic_ref<RegionPtr<TasLU_Registration>>(spares->Registration)
                                    .compare_exchange_strong(empty, r);
}

void taslu::endRegistration(const Tid &tid, TasLU_Registration *r) {
    if (!parkRegistration(tid, r)) StoRE_RegionDeallocate(r, 1);
}

void taslu::takeAsCurrent(TasLU_Transaction *t) {
    TCA *me = tca();
    TasLU_TCATask &tk = me->Task.TCA_TasLU;
    tk.CurrentTid = t->Tid;
    tk.CurrentTransaction = t;
    tk.CurrentTidValid = 1;
    std::memcpy(me->Task.UserId, t->UserId, sizeof me->Task.UserId);
    std::memcpy(me->Task.TranId, t->TranId, sizeof me->Task.TranId);
    me->TaskNumber = t->TaskNumber;
}

TasLU_HTE *TasLU_FindAndLockHTE(uint32_t processId) {
    TasLU_HashTable *table = taslu::theControl()->HashTable;
    TasLU_HTE *hte = &table->HTE[processId % table->HTECount];
    SupPR_MutexLockFP(&hte->Mutex);
    return hte;
}

namespace {

// The search of TasLU_SearchHashChain, for this file's callers, whose arguments are never null.
TasLU_Transaction *searchChain(TasLU_HTE *hte, uint32_t hashKey, const Tid &tid,
                               TasLU_Transaction **previous) {
    *previous = nullptr;
    TasLU_Transaction *t = hte->FirstTransaction;
    while (t != nullptr && t->HashKey > hashKey) {
        *previous = t;
        t = t->Next;
    }
    while (t != nullptr && t->HashKey == hashKey) {
        if (taslu::sameTid(t->Tid, tid)) return t;
        *previous = t;
        t = t->Next;
    }
    return nullptr;
}

} // namespace

TasLU_Transaction *TasLU_SearchHashChain(TasLU_HTE *hte, uint32_t hashKey, const Tid *tid,
                                         TasLU_Transaction **previous) {
    if (hte == nullptr) SUPER_ABEND_TASK("(HTE != NULL)", KOVA_COMP_LU, 0x20, "NULL value for HTE parameter");
    if (tid == nullptr) SUPER_ABEND_TASK("(Tid != NULL)", KOVA_COMP_LU, 0x21, "NULL value for Tid parameter");
    if (previous == nullptr)
        SUPER_ABEND_TASK("(PreviousTransaction != NULL)", KOVA_COMP_LU, 0x22,
                         "NULL value for PreviousTransaction parameter");
    return searchChain(hte, hashKey, *tid, previous);
}

namespace {

// The slow road of TasLU_FindTransaction, out of line so that its cached answers stay short.
[[gnu::cold, gnu::noinline]] void nullTidToFind() {
    SUPER_ABEND_TASK("(Tid != NULL)", KOVA_COMP_LU, 0x23,
                     "Unexpected NULL parameter to TasLU_FindTransaction");
}

} // namespace

TasLU_Transaction *taslu::findInBucket(const Tid &tid) {
    TasLU_HTE *hte = TasLU_FindAndLockHTE(tid.ProcessId);
    TasLU_Transaction *previous = nullptr;
    TasLU_Transaction *t = searchChain(hte, tid.ProcessId, tid, &previous);
    SupPR_MutexUnlockFP(&hte->Mutex);
    return t;
}

void taslu::clearAbortWords(TCA *me) {
    TasLU_TCATask &tk = me->Task.TCA_TasLU;
    // Other threads only move these words away from their start values: when all four show them, the reset
    // under AbortMutex would change nothing.
    const auto word = [](uint32_t &w) {
        return std::atomic_ref<uint32_t>(w).load(std::memory_order_acquire);
    };
    if (word(tk.A167Pending) != 0 || word(tk.AbortAnnounced) != 0 ||
        word(tk.AbortPhase) != TASLU_ABORT_NONE || word(tk.AbortThread) != 1) {
        taslu::DravLock hold(&me->Perm.TCA_PermTasLU.AbortMutex);
        tk.A167Pending = 0;
        tk.AbortAnnounced = 0;
        tk.AbortPhase = TASLU_ABORT_NONE;
        tk.AbortThread = 1;
    }
}

namespace {

// The task's current unit of work with nothing begun, asked for by its tid (a registration, an abort
// request, the intersystem inventory): its first recoverable work, which begins the toolkit's transaction
// (bound to the task's thread already); the Active upcall makes the structure.
[[gnu::noinline]] void beginIfUnbegun(const Tid &tid, TasLU_TCATask &tk) {
    if (!taslu::sameTid(tid, tk.CurrentTid)) return;
    if (drav_ThreadSelf() != taslu::tca()->TaskThread)
        (void)tran_BeginAllotted(tid.TranTid);
    else if (threadTid_IsDeferred() != 0 && threadTid_Bound() == tid.TranTid)
        (void)threadTid_Lookup();
}

} // namespace

TasLU_Transaction *TasLU_FindTransaction(const Tid *tid) {
    if (tid == nullptr) [[unlikely]]
        nullTidToFind();
    TasLU_TCATask &tk = taslu::task();
    if (taslu::nothingBegun(tk)) [[unlikely]]
        beginIfUnbegun(*tid, tk);
    return taslu::findTransaction(*tid, tk);
}

namespace {

void removeLocked(TasLU_HTE *hte, TasLU_Transaction *t, TasLU_Transaction *previous, const Tid &key);
void endUnitOfWork(TasLU_Transaction *t, const Tid &key);

// With the bucket mutex held: the structure the task's syncpoint retired, ended as a unit of work but left in
// its place in hte's chain with its Tid cleared, when that place is the one a new structure of the process
// would take (the first of its key) and its mutex is free; else it leaves the chain as endRetiredLocked
// ends it. Null when no structure is left in place.
TasLU_Transaction *retiredInPlace(TasLU_HTE *hte, TCA *me) {
    RegionPtr<TasLU_Transaction> &word = me->Task.TCA_TasLU.RetiredTransaction;
    TasLU_Transaction *retired = word;
    if (retired == nullptr) return nullptr;
    word = nullptr;
    TasLU_Transaction *previous = nullptr;
    for (TasLU_Transaction *t = hte->FirstTransaction; t != nullptr; previous = t, t = t->Next) {
        if (t != retired || t->State[0] != TASLU_STATE_FINISHED) continue;
        const Tid key = t->Tid;
        if ((previous == nullptr || previous->HashKey > t->HashKey) &&
            SUPPR_MUTEX_OWNER_VALUE(&t->Mutex) == 0) {
            endUnitOfWork(t, key);
            t->Tid = Tid{0, 0};
            return t;
        }
        removeLocked(hte, t, previous, key);
        return nullptr;
    }
    return nullptr;
}

// Takes t out of hte's chain and ends its structure (bucket mutex held): a structure left in place that the
// new unit of work did not take after all.
void unlinkInPlace(TasLU_HTE *hte, TasLU_Transaction *t) {
    TasLU_Transaction *previous = nullptr;
    for (TasLU_Transaction *at = hte->FirstTransaction; at != nullptr; previous = at, at = at->Next) {
        if (at != t) continue;
        unlinkLocked(hte, t, previous);
        endStructure(hte, t);
        return;
    }
}

} // namespace

uint32_t TasLU_CreateTransaction(const Tid *tid, TasLU_Transaction **transaction) {
    bool made = false;
    return taslu::createTransaction(tid, transaction, &made);
}

uint32_t taslu::createTransaction(const Tid *tid, TasLU_Transaction **transaction, bool *made) {
    *made = false;
    if (tid == nullptr || transaction == nullptr)
        SUPER_ABEND_TASK("(Tid != NULL && Transaction != NULL)", KOVA_COMP_LU, 0x24,
                         "Tid = %p, Transaction = %p", static_cast<const void *>(tid),
                         static_cast<void *>(transaction));
    TCA *me = taslu::tca();
    TasLU_TCATask &tk = me->Task.TCA_TasLU;
    taslu::clearAbortWords(me);
    TasLU_HTE *hte = TasLU_FindAndLockHTE(tid->ProcessId);
    // The unit of work the task's syncpoint just finished ends under this hold, and its structure, left in
    // its place in the chain, is the new one's: no walk to link it, no trip through the spare slot.
    TasLU_Transaction *inPlace = nullptr;
    if (tk.RetiredTransaction && uint32_t(me->AppSrvId) == tid->ProcessId) inPlace = retiredInPlace(hte, me);
    TasLU_Transaction *previous = nullptr;
    if (TasLU_Transaction *t = searchChain(hte, tid->ProcessId, *tid, &previous)) {
        if (inPlace != nullptr) unlinkInPlace(hte, inPlace);
        SupPR_MutexUnlockFP(&hte->Mutex);
        *transaction = t;
        return QMV_OK;
    }
    TasLU_Transaction *t = inPlace;
    if (t != nullptr) {
        TasLU_Transaction *next = t->Next;
        clearAroundMutex(t);
        t->Next = next;
    } else {
        t = newStructure(hte);
    }
    if (t == nullptr) {
        SupPR_MutexUnlockFP(&hte->Mutex);
        *transaction = nullptr;
        SupER_Log(SUPER_CSMT, kova::msg::QMV016002W, 0x30, TASLU_RC_TRAN_NOSTORAGE, 4);
        return TASLU_RC_TRAN_NOSTORAGE;
    }
    t->Tid = *tid;
    t->HashKey = tid->ProcessId;
    t->State[0] = TASLU_STATE_ACTIVE;
    t->State[1] = 1;
    TasLU_InvtryCreate(&t->Inventory);
    if (const auto *def = static_cast<const RegTR_IEntry *>(me->Task.TranDef.get()))
        t->DefSyncpoint = def->Syncpoint == 1 ? 1 : 0;
    // Before the first member whose key is not greater: the newest first among equal keys (a structure left
    // in place stands there already).
    if (t != inPlace) {
        TasLU_Transaction *before = nullptr, *at = hte->FirstTransaction;
        while (at != nullptr && at->HashKey > t->HashKey) {
            before = at;
            at = at->Next;
        }
        t->Next = at;
        if (before != nullptr)
            before->Next = t;
        else
            hte->FirstTransaction = t;
        ++hte->TransactionCount;
    }
    TasLU_SetupNewTid(tid->TranTid, t, &t->GlobalTid);
    std::atomic_ref<RegionPtr<TasLU_Transaction>>(tk.MadeTransaction).store(t, std::memory_order_release);
    SupPR_MutexUnlockFP(&hte->Mutex);
    *transaction = t;
    *made = true;
    return QMV_OK;
}

namespace {

// Ends t's unit of work, its structure still in hte's chain (bucket mutex held): the process's word of the
// structure made last, a recovery block's first unit of work, its registrations, global tid and inventory.
void endUnitOfWork(TasLU_Transaction *t, const Tid &key) {
    // No compare-and-swap: the word only saves a lookup, so a newer structure's pointer lost to a race costs
    // a bucket search, never a wrong answer (a lookup checks the Tid of the structure it points to).
    std::atomic_ref<RegionPtr<TasLU_Transaction>> made(taslu::task().MadeTransaction);
    if (made.load(std::memory_order_relaxed).get() == t) made.store(nullptr, std::memory_order_release);
    handOverFirstTransaction(t, key);
    for (TasLU_Registration *r = t->Registrations; r != nullptr;) {
        TasLU_Registration *next = r->Next;
        taslu::endRegistration(key, r);
        r = next;
    }
    TasLU_FreeGlobalTid(&t->GlobalTid);
    TasLU_InvtryDestory(&t->Inventory);
}

// Takes t, found behind previous, out of hte's chain and ends it (bucket mutex held).
void removeLocked(TasLU_HTE *hte, TasLU_Transaction *t, TasLU_Transaction *previous, const Tid &key) {
    unlinkLocked(hte, t, previous);
    endUnitOfWork(t, key);
    endStructure(hte, t);
}

} // namespace

void taslu::endRetiredLocked(TasLU_HTE *hte, TCA *processTCA) {
    RegionPtr<TasLU_Transaction> &word = processTCA->Task.TCA_TasLU.RetiredTransaction;
    TasLU_Transaction *retired = word;
    if (retired == nullptr) return;
    word = nullptr;
    // Found by its address: a structure that left the chain meanwhile is not read.
    TasLU_Transaction *previous = nullptr;
    for (TasLU_Transaction *t = hte->FirstTransaction; t != nullptr; previous = t, t = t->Next) {
        if (t != retired || t->State[0] != TASLU_STATE_FINISHED) continue;
        const Tid key = t->Tid;
        removeLocked(hte, t, previous, key);
        return;
    }
}

void taslu::endRetiredTransaction() {
    TCA *me = taslu::tca();
    if (!me->Task.TCA_TasLU.RetiredTransaction) return;
    TasLU_HTE *hte = TasLU_FindAndLockHTE(uint32_t(me->AppSrvId));
    endRetiredLocked(hte, me);
    SupPR_MutexUnlockFP(&hte->Mutex);
}

void TasLU_DeleteTransaction(const Tid *tid) {
    if (tid == nullptr)
        SUPER_ABEND_TASK("(Tid != NULL)", KOVA_COMP_LU, 0x25,
                         "Unexpected NULL paramto TasLU_DeleteTransaction");
    const Tid key = *tid; // the caller's Tid may lie in the structure freed below
    TasLU_HTE *hte = TasLU_FindAndLockHTE(key.ProcessId);
    TasLU_Transaction *previous = nullptr;
    TasLU_Transaction *t = searchChain(hte, key.ProcessId, key, &previous);
    if (t != nullptr) removeLocked(hte, t, previous, key);
    SupPR_MutexUnlockFP(&hte->Mutex);
}

void TasLU_SetupNewTid(uint32_t tranTid, TasLU_Transaction *transaction, RegionAddr *globalTid) {
    if (taslu::tca()->ProcessType != SUPPR_PROCESSTYPE_APPMAN && transaction->DefSyncpoint == 0)
        tran_RequestPromptFinish(tranTid);
    *globalTid = nullptr;
}
