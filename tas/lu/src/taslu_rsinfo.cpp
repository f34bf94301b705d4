// Recovery-server information blocks: one per application-server id whose units of work a recovery server
// takes over, chained from the control block under RSInfoMutex, and their dump.
#include "inf/du/infdu.h"
#include "msg/msgids.h"
#include "sto/re/store.h"
#include "tas/lu/src/taslu_int.h"

#include <cstring>

// Keeps one block per application-server id on a chain and dumps it. TasLU_UpdateRS_Info gets or
// creates the block for a transaction's process and counts the transaction there, while
// TasLU_FindRS_Info only looks one up. The dump follows the same chain from an address passed in,
// and each block's transactions through their own Next links.
TasLU_RSInfo *TasLU_CreateRS_Info(uint32_t appSrvId) {
    TasLU_Control *c = TasLU_TheControl();
    // One hold spans search and append, so two callers with the same id cannot both add a block.
    SupPR_MutexHold chain(&c->RSInfoMutex);
    TasLU_RSInfo *last = nullptr;
    for (TasLU_RSInfo *b = static_cast<TasLU_RSInfo *>(c->RSInfoChain.get()); b != nullptr; b = b->Next) {
        if (b->AppSrvId == appSrvId) return b;
        last = b;
    }
    void *p = nullptr;
    if (StoRE_RegionAllocate(sizeof(TasLU_RSInfo), "QMV16RSI", KOVA_COMP_LU, &p) != QMV_OK) {
        chain.unlock();
        TASLU_FATAL(kova::msg::QMV016010E, 0x60, "U1610", SUPER_HALT_REGION, 0, SUPER_CONSOLE,
                    "Failed to allocate storage for Recovery Server Info structure.");
    }
    auto *b = static_cast<TasLU_RSInfo *>(p);
    // Clearing starts at offset 8, so the first 8 bytes stay as the allocation left them.
    std::memset(reinterpret_cast<char *>(b) + 8, 0, sizeof *b - 8);
    SupPR_MutexInit(&b->Mutex, SUPPR_MUTEXTYPE_CRUCIAL, TasLU_RSInfo::MutexSignature);
    SupPR_CondInit(&b->ResolvedCond);
    b->AppSrvId = appSrvId;
    if (last != nullptr)
        last->Next = b;
    else
        c->RSInfoChain = b;
    // Released before the counters' mutexes are taken, so none of the three is held together here.
    // A block found by the search returned earlier and is not counted again.
    chain.unlock();
    // Every registered recovery owes both reports of its replay.
    {
        const SupPR_MutexHold hold(&c->LogRecordsMutex);
        ++c->LogRecordsPending;
    }
    {
        const SupPR_MutexHold hold(&c->ActiveTransMutex);
        ++c->ActiveTransPending;
    }
    return b;
}

void TasLU_UpdateRS_Info(TasLU_Transaction *transaction) {
    if (transaction == nullptr)
        SUPER_HALT_REGION_U5701("(TransactionP != NULL)", KOVA_COMP_LU, 0x61,
                                "NULL transaction address passed to TasLU_UpdateRS_Info");
    TasLU_RSInfo *b = TasLU_CreateRS_Info(transaction->Tid.ProcessId);
    // No toolkit thread resolves the server's units of work yet, so the block's mutex is not needed.
    if (!b->FirstTransaction) b->FirstTransaction = transaction;
    // Three transactions of process 7 give one block with the first as FirstTransaction and a
    // count raised by 3.
    ++b->UnresolvedCount;
}

TasLU_RSInfo *TasLU_FindRS_Info(uint32_t appSrvId) {
    TasLU_Control *c = TasLU_TheControl();
    const SupPR_MutexHold chain(&c->RSInfoMutex);
    TasLU_RSInfo *b = static_cast<TasLU_RSInfo *>(c->RSInfoChain.get());
    while (b != nullptr && b->AppSrvId != appSrvId)
        b = b->Next;
    // Null when no block has the id; nothing is created.
    return b;
}

uint32_t TasLU_DumpRSInfo(RegionAddr first) {
    if (InfDU_Write(2406, nullptr, 0) != 0) return TASLU_DUMP_WRITE_FAILED;
    for (const TasLU_RSInfo *b = static_cast<const TasLU_RSInfo *>(first.get()); b != nullptr; b = b->Next) {
        // Checked before the block is written or its links followed, so a damaged chain ends the
        // dump with a code.
        if (!StoRE_InRegionStorage(b, sizeof *b)) return TASLU_DUMP_BAD_ADDRESS;
        if (InfDU_Write(2407, b, sizeof *b) != 0) return TASLU_DUMP_WRITE_FAILED;
        for (TasLU_Transaction *t = b->FirstTransaction; t != nullptr; t = t->Next)
            if (const uint32_t rc = TasLU_DumpTransaction(t); rc != 0) return rc;
    }
    return 0;
}
