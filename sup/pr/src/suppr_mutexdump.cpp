// The locking component's part of the dumps: its row of the dump-function table writes the memory share
// lock into a transaction dump and every record of the five region-mutex chains into a system dump, and
// the loop check that keeps a corrupted chain from being written for ever.
#include "sup/pr/suppr_mutex.h"

#include "inf/du/infdu.h"
#include "inf/tr/inftr.h"
#include "platform/dce/dce.h"
#include "sup/pr/src/suppr_mutexchain.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_sharelock.h"
#include "base/procwords.h"
#include "tas/ta/tasta_tca.h"

namespace {

enum : uint16_t {
    DUMP_COMPONENT = 3347, // the component's first record, no data
    DUMP_RECORD = 3348,    // a chain head or member, 60 bytes
    DUMP_LOOPING = 3351,   // the member at which a chain loops back, 60 bytes; the walk ends with it
    DUMP_SHARE_LOCK = 3353 // the process's memory share lock, 132 bytes
};

// Walks the chain from head until it meets previous (0) or member (the chain loops: SUPPR_MUTEX_NOT_DUMPED);
// a chain that ends, or that loops on itself elsewhere, without meeting either answers 0, the walk never
// running past its end or round its loop.
uint32_t notDumped(SupPR_Mutex *head, const SupPR_Mutex *previous, const SupPR_Mutex *member) {
    // A record that follows itself has been met before it.
    if (member == previous) return SUPPR_MUTEX_NOT_DUMPED;
    uint32_t answer = 0;
    const SupPR_Mutex *hare = head; // two records a step: it meets the walk again only round a loop
    SupPR_WalkMutexChain(head, [&](const SupPR_Mutex *m) {
        if (m == previous) return true;
        if (m == member) {
            answer = SUPPR_MUTEX_NOT_DUMPED;
            return true;
        }
        for (int step = 0; step < 2 && hare != nullptr; ++step)
            hare = hare->Next;
        return hare == m;
    });
    return answer;
}

// Writes every chain, heads included; rc follows each record written, so that a fault met on the way
// leaves the result of the last one.
void dumpChains(volatile uint32_t &rc) {
    for (uint32_t i = 0; i < SUPPR_MUTEX_CHAINS; ++i) {
        SupPR_Mutex *head = &ConCO_RCAptr->MutexChainHeads[i];
        rc = InfDU_Write(DUMP_RECORD, head, sizeof *head);
        if (rc != 0) return;
        const SupPR_Mutex *previous = head;
        bool looped = false;
        SupPR_WalkMutexChain(head->Next.get(), [&](SupPR_Mutex *m) {
            looped = notDumped(head, previous, m) != 0;
            rc = InfDU_Write(looped ? DUMP_LOOPING : DUMP_RECORD, m, sizeof *m);
            previous = m;
            return looped || rc != 0;
        });
        if (looped || rc != 0) return;
    }
}

} // namespace

KOVA_EXPORT uint32_t SupPR_MutexNotDumped(SupPR_Mutex *previous, SupPR_Mutex *mutex) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %p)", static_cast<void *>(previous), static_cast<void *>(mutex));
    if (mutex == nullptr || SUPPR_MUTEX_TYPE_VALUE(mutex) == SUPPR_MUTEXTYPE_UNINIT)
        INFTR_RETURN_RC(SUPPR_MUTEX_NOT_DUMPED);
    const uint32_t chain = SUPPR_MUTEX_TYPE_VALUE(mutex);
    // A type that names no chain gives nothing to walk: nothing was met earlier.
    if (chain >= SUPPR_MUTEX_CHAINS || ConCO_RCAptr == nullptr) INFTR_RETURN_RC(QMV_OK);
    INFTR_RETURN_RC(notDumped(&ConCO_RCAptr->MutexChainHeads[chain], previous, mutex));
}

KOVA_EXPORT uint32_t SupPR_Dump(int32_t taskDump) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%d)", taskDump);
    volatile uint32_t rc = InfDU_Write(DUMP_COMPONENT, nullptr, 0);
    if (rc != 0) INFTR_RETURN_RC(rc);
    if (taskDump != 0)
        INFTR_RETURN_RC(InfDU_Write(DUMP_SHARE_LOCK, &SupPR_MemoryShareLock, sizeof SupPR_MemoryShareLock));
    if (ConCO_RCAptr == nullptr) INFTR_RETURN_RC(rc);
    TCA *tca = TasTA_MyTCA();
    tca->Task.DumpInProgress = 1;
    TRY {
        dumpChains(rc);
    }
    CATCH(pthread_cancel_e) {
        // A purge is ending the task: its thread goes, without the mark.
        if (tca->Task.PurgeRequested != 0) {
            tca->Task.DumpInProgress = 0;
            RERAISE;
        }
    }
    CATCH_ALL {
        // A fault in a corrupted chain ends the walk, not the dump.
    }
    ENDTRY
    tca->Task.DumpInProgress = 0;
    INFTR_RETURN_RC(rc);
}
