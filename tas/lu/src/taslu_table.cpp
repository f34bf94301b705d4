// The transaction table: one bucket per application server (key = the owning process's id modulo the
// bucket count), each a chain ordered by HashKey, highest first. Lock order: bucket mutex, then
// RSInfoMutex; a structure's own mutex is never taken under a bucket mutex here.
#include "kon/co/conco.h"
#include "platform/toolkit/ombrix_tran.h"
#include "reg/tr/regtr.h"
#include "sto/re/store.h"
#include "tas/lu/src/taslu_int.h"

#include <cstring>

namespace {

bool sameTid(const Tid &a, const Tid *b) {
    return &a == b || (a.ProcessId == b->ProcessId && a.TranTid == b->TranTid);
}

// A recovery server's block names its first unit of work, which is also its task's current one: when that
// one goes, the next of the same server takes both places (bucket mutex held, then RSInfoMutex).
void handOverFirstTransaction(TasLU_Transaction *t, const Tid &key) {
    TasLU_Control *c = TasLU_TheControl();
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

} // namespace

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
    TasLU_HashTable *table = TasLU_TheControl()->HashTable;
    TasLU_HTE *hte = &table->HTE[processId % table->HTECount];
    SupPR_MutexLockFP(&hte->Mutex);
    return hte;
}

TasLU_Transaction *TasLU_SearchHashChain(TasLU_HTE *hte, uint32_t hashKey, const Tid *tid,
                                         TasLU_Transaction **previous) {
    if (hte == nullptr) SUPER_ABEND_TASK("(HTE != NULL)", KOVA_COMP_LU, 0x20, "NULL value for HTE parameter");
    if (tid == nullptr) SUPER_ABEND_TASK("(Tid != NULL)", KOVA_COMP_LU, 0x21, "NULL value for Tid parameter");
    if (previous == nullptr)
        SUPER_ABEND_TASK("(PreviousTransaction != NULL)", KOVA_COMP_LU, 0x22,
                         "NULL value for PreviousTransaction parameter");
    *previous = nullptr;
    TasLU_Transaction *t = hte->FirstTransaction;
    while (t != nullptr && t->HashKey > hashKey) {
        *previous = t;
        t = t->Next;
    }
    while (t != nullptr && t->HashKey == hashKey) {
        if (sameTid(t->Tid, tid)) return t;
        *previous = t;
        t = t->Next;
    }
    return nullptr;
}

TasLU_Transaction *TasLU_FindTransaction(const Tid *tid) {
    if (tid == nullptr)
        SUPER_ABEND_TASK("(Tid != NULL)", KOVA_COMP_LU, 0x23,
                         "Unexpected NULL parameter to TasLU_FindTransaction");
    const TasLU_TCATask &tk = taslu::task();
    // The task's own current unit of work is found without a lock through its cached pointer.
    if (tk.CurrentTidValid && sameTid(tk.CurrentTid, tid) && tk.CurrentTransaction) {
        TasLU_Transaction *cached = tk.CurrentTransaction;
        return sameTid(cached->Tid, tid) ? cached : nullptr;
    }
    TasLU_HTE *hte = TasLU_FindAndLockHTE(tid->ProcessId);
    TasLU_Transaction *previous = nullptr;
    TasLU_Transaction *t = TasLU_SearchHashChain(hte, tid->ProcessId, tid, &previous);
    SupPR_MutexUnlockFP(&hte->Mutex);
    return t;
}

uint32_t TasLU_CreateTransaction(const Tid *tid, TasLU_Transaction **transaction) {
    if (tid == nullptr || transaction == nullptr)
        SUPER_ABEND_TASK("(Tid != NULL && Transaction != NULL)", KOVA_COMP_LU, 0x24,
                         "Tid = %p, Transaction = %p", static_cast<const void *>(tid),
                         static_cast<void *>(transaction));
    {
        taslu::DravLock hold(&taslu::perm().AbortMutex);
        TasLU_TCATask &tk = taslu::task();
        tk.A167Pending = 0;
        tk.AbortAnnounced = 0;
        tk.AbortPhase = TASLU_ABORT_NONE;
        tk.AbortThread = 1;
    }
    TasLU_HTE *hte = TasLU_FindAndLockHTE(tid->ProcessId);
    TasLU_Transaction *previous = nullptr;
    if (TasLU_Transaction *t = TasLU_SearchHashChain(hte, tid->ProcessId, tid, &previous)) {
        SupPR_MutexUnlockFP(&hte->Mutex);
        *transaction = t;
        return QMV_OK;
    }
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(TasLU_Transaction), "QMV16TRN", KOVA_COMP_LU, &block) != QMV_OK) {
        SupPR_MutexUnlockFP(&hte->Mutex);
        *transaction = nullptr;
        SupER_Log(SUPER_CSMT, 0x0400200A, 0x30, TASLU_RC_TRAN_NOSTORAGE, 4);
        return TASLU_RC_TRAN_NOSTORAGE;
    }
    auto *t = static_cast<TasLU_Transaction *>(block);
    std::memset(reinterpret_cast<char *>(t) + 8, 0, sizeof *t - 8);
    t->Tid = *tid;
    t->HashKey = tid->ProcessId;
    SupPR_MutexInit(&t->Mutex, SUPPR_MUTEXTYPE_CRUCIAL, "QMV1601M");
    t->State[0] = TASLU_STATE_ACTIVE;
    t->State[1] = 1;
    TasLU_InvtryCreate(&t->Inventory);
    const TCA *me = taslu::tca();
    if (const auto *def = static_cast<const RegTR_IEntry *>(me->Task.TranDef.get()))
        t->DefSyncpoint = def->Syncpoint == 1 ? 1 : 0;
    // Before the first member whose key is not greater: the newest first among equal keys.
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
    TasLU_SetupNewTid(tid->TranTid, t, &t->GlobalTid);
    SupPR_MutexUnlockFP(&hte->Mutex);
    *transaction = t;
    return QMV_OK;
}

void TasLU_DeleteTransaction(const Tid *tid) {
    if (tid == nullptr)
        SUPER_ABEND_TASK("(Tid != NULL)", KOVA_COMP_LU, 0x25,
                         "Unexpected NULL paramto TasLU_DeleteTransaction");
    const Tid key = *tid; // the caller's Tid may lie in the structure freed below
    TasLU_HTE *hte = TasLU_FindAndLockHTE(key.ProcessId);
    TasLU_Transaction *previous = nullptr;
    TasLU_Transaction *t = TasLU_SearchHashChain(hte, key.ProcessId, &key, &previous);
    if (t == nullptr) {
        SupPR_MutexUnlockFP(&hte->Mutex);
        return;
    }
    if (previous != nullptr)
        previous->Next = t->Next;
    else
        hte->FirstTransaction = t->Next;
    --hte->TransactionCount;
    handOverFirstTransaction(t, key);
    for (TasLU_Registration *r = t->Registrations; r != nullptr;) {
        TasLU_Registration *next = r->Next;
        StoRE_RegionDeallocate(r, 1);
        r = next;
    }
    SupPR_MutexTerminate(&t->Mutex);
    TasLU_FreeGlobalTid(&t->GlobalTid);
    TasLU_InvtryDestory(&t->Inventory);
    StoRE_RegionDeallocate(t, 1);
    SupPR_MutexUnlockFP(&hte->Mutex);
}

void TasLU_SetupNewTid(uint32_t tranTid, TasLU_Transaction *transaction, RegionAddr *globalTid) {
    if (taslu::tca()->ProcessType != SUPPR_PROCESSTYPE_APPMAN && transaction->DefSyncpoint == 0)
        tran_RequestPromptFinish(tranTid);
    *globalTid = nullptr;
}
