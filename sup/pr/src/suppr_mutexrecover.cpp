// Region-mutex recovery: the release of the mutexes a dead region process held (a crucial one halts the
// region), the release of a force-purged task's noncrucial mutexes, and the check of the chains' back links.
#include "sup/pr/suppr_mutex.h"
#include "base/regionptr.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/os/supos_mutex.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/src/suppr_element.h"
#include "sup/pr/src/suppr_mutexchain.h"
#include "base/procwords.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Nobody can say what the dead holder of a crucial mutex left half done: the region stops.
void crucialHolderDied(SupPR_Mutex *mutex) {
    const SupER_AbendCode code = SupER_StrToAb("U5655", 0);
    SupER_StoreAbend(code);
    const std::string signature(mutex->Signature, strnlen(mutex->Signature, sizeof mutex->Signature));
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV056055E, 90, static_cast<void *>(mutex), signature.c_str());
    SupER_FormatDiag("MutexAddress = %p, Signature(%8.8s)", static_cast<void *>(mutex), mutex->Signature);
    SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, __LINE__, kova::msg::QMV056055E, 90, SUPER_SOURCE_ASSERT,
                       0, code, SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
    SupER_Halt(SUPER_HALT_REGION);
}

// The calling thread stops here for good, so that its process (and the chain it holds) can be examined.
[[noreturn]] void stopForExamination() {
    for (;;)
        ::pause();
}

} // namespace

KOVA_EXPORT void SupPR_CleanupSingleMutex(SupPR_Mutex *mutex, SupPR_Mutex *head) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %p)", static_cast<void *>(mutex), static_cast<void *>(head));
    const uint32_t type = mutex != nullptr ? SUPPR_MUTEX_TYPE_VALUE(mutex) : SUPPR_MUTEXTYPE_UNINIT;
    if (type == SUPPR_MUTEXTYPE_NONCRUCIAL || type == SUPPR_MUTEXTYPE_NAMED) {
        // The holder is another process: the unlock takes the abandoned system mutex over, then releases it.
        SupPR_MutexUnlockFP(mutex);
    } else if (type == SUPPR_MUTEXTYPE_CRUCIAL) {
        if (head != nullptr) SupPR_MutexUnlockFP(head);
        crucialHolderDied(mutex);
    } else {
        if (head != nullptr) SupPR_MutexUnlockFP(head);
        SUPER_FAIL("type is NONCRUCIAL, NAMED or CRUCIAL", KOVA_COMP_SUPPR, 91, "A57A", SUPER_HALT_TASK,
                   "Invalid Mutex (Address, Type, Signature) = (%p, %d, %8.8s)", static_cast<void *>(mutex),
                   static_cast<int>(type), mutex != nullptr ? mutex->Signature : "");
    }
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void SupPR_MutexCleanUp(uint32_t processId) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%u)", processId);
    // The dead process's waits on conditions: taken off while the crucial chain's head keeps every
    // condition from ending, disposed of once no head is held. Left on a chain, the first wake-up would go
    // to it and be lost, and a successor under the same id would take it for its own.
    SupPR_EventChain deadWaits{};
    uint32_t waits = 0;
    for (uint32_t i = 0; i < SUPPR_MUTEX_CHAINS; ++i) {
        SupPR_Mutex *head = suppr::mutexChainHead(i, 92);
        if (head == nullptr) INFTR_RETURN_VOID();
        // A head the dead process owns is never given back: waiting for it would wait for good. Its own
        // clean-up below halts the region, with no head of ours to release first.
        const bool locked = SupOS_GetMutexState(head, processId) != SUPOS_MUTEXSTATE_OWNED_BY_PROCESS;
        if (locked) SupPR_MutexLockFP(head);
        SupPR_WalkMutexChain(head, [&](SupPR_Mutex *m) {
            // Named records answer NAMED and are left to the next locker, which takes the system mutex over.
            if (SupOS_GetMutexState(m, processId) == SUPOS_MUTEXSTATE_OWNED_BY_PROCESS)
                SupPR_CleanupSingleMutex(m, locked ? head : nullptr);
            else if (SupPR_Cond *cond =
                         locked && i == SUPPR_MUTEXTYPE_CRUCIAL ? SupPR_CondOfMutex(m) : nullptr)
                waits += SupPR_TakeDeadWaits(cond, int32_t(processId), &deadWaits);
            return false;
        });
        if (locked) SupPR_MutexUnlockFP(head);
    }
    while (SupPR_EventElement *e = SupPR_TakeFromChain(&deadWaits, 0))
        if (suppr_ReleaseEventElement(e) != 0)
            SUPER_HALT_REGION_U5701("(result == QMV_OK)", KOVA_COMP_SUPPR, 216,
                                    "Should not get error freeing a dead process's waiter element");
    INFTR_EXIT_VALUE(waits, 0);
}

KOVA_EXPORT void SupPR_NoncrucialMutexCleanUp(void) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(void)");
    const uint32_t self = static_cast<uint32_t>(TasTA_MyTCA()->AppSrvId);
    for (uint32_t i = 0; i < SUPPR_MUTEX_CHAINS; ++i) {
        SupPR_Mutex *head = suppr::mutexChainHead(i, 93);
        if (head == nullptr) INFTR_RETURN_VOID();
        SupPR_MutexLockFP(head);
        SupPR_WalkMutexChain(head, [&](SupPR_Mutex *m) {
            if (SUPPR_MUTEX_TYPE_VALUE(m) != SUPPR_MUTEXTYPE_NONCRUCIAL ||
                SupOS_GetMutexState(m, self) != SUPOS_MUTEXSTATE_OWNED_BY_PROCESS)
                return false;
            // The calling thread's is released; another thread's gets the hand-over request.
            SupPR_MutexUnlockFP(m);
            return false;
        });
        SupPR_MutexUnlockFP(head);
    }
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void SupPR_MutexChainTest(const char *text) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%s)", text != nullptr ? text : "");
    for (uint32_t i = 0; i < SUPPR_MUTEX_CHAINS; ++i) {
        SupPR_Mutex *head = suppr::mutexChainHead(i, 94);
        if (head == nullptr) INFTR_RETURN_VOID();
        SupPR_MutexLockFP(head);
        const SupPR_Mutex *before = head;
        SupPR_Mutex *broken = SupPR_WalkMutexChain(head->Next.get(), [&](const SupPR_Mutex *m) {
            if (m->Prev.get() != before) return true;
            before = m;
            return false;
        });
        if (broken != nullptr) {
            // stderr is unbuffered: each line is out before the thread stops.
            std::fprintf(stderr, "%ld %ld %s ERROR in mutex chain %x\n", static_cast<long>(getpid()),
                         static_cast<long>(gettid()), text != nullptr ? text : "", RegionWord(broken));
            std::fprintf(stderr, "Get signature may faile\n");
            std::fprintf(stderr, "Sig:%.8s\n", broken->Signature);
            std::fprintf(stderr, "Blocking further execution...\n");
            std::fflush(stderr);
            stopForExamination(); // with the head held: every other user of the chain stops too
        }
        SupPR_MutexUnlockFP(head);
    }
    INFTR_EXIT_VOID();
}
