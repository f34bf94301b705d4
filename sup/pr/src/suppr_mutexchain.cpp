// The five region-mutex chains: set-up of their heads in the region control area, initialisation (linking
// at the front), termination (unlinking), and named records that become copies of the chained record of
// their name. Each chain is guarded by its head, itself a crucial region mutex taken before any member.
#include "sup/pr/suppr_mutex.h"
#include "base/regionptr.h"
#include "sup/pr/src/suppr_mutexchain.h"

#include "inf/tr/inftr.h"
#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "sup/er/super.h"
#include "sup/os/supos_mutex.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

SupPR_Mutex *chainHead(uint32_t i, uint32_t msn) {
    return suppr::mutexChainHead(i, msn);
}

// With the head held: whether m is a member of the head's chain.
bool onChain(const SupPR_Mutex *head, const SupPR_Mutex *m) {
    return SupPR_WalkMutexChain(head->Next.get(), [m](const SupPR_Mutex *p) { return p == m; }) != nullptr;
}

// Takes each head in turn, so the caller must hold none.
bool onAnyChain(const SupPR_Mutex *m) {
    for (uint32_t i = 0; i < SUPPR_MUTEX_CHAINS; ++i) {
        SupPR_Mutex *head = &ConCO_RCAptr->MutexChainHeads[i];
        SupPR_MutexLockFP(head);
        const bool found = onChain(head, m);
        SupPR_MutexUnlockFP(head);
        if (found) return true;
    }
    return false;
}

// A record initialised twice while still chained: stop now, leaving a core for post-mortem analysis.
void stopForPostMortem() {
    std::signal(SIGSEGV, SIG_DFL); // not the program-check handler that would make it an exception
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGSEGV);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(SIGSEGV);
}

void copySignature(SupPR_Mutex *m, const char *signature) {
    std::memset(m->Signature, 0, sizeof m->Signature);
    if (signature != nullptr) std::memcpy(m->Signature, signature, strnlen(signature, sizeof m->Signature));
}

// The body of SupPR_MutexInit and SupPR_MutexInitOnce; once leaves a record that already has a type alone.
void initRecord(SupPR_Mutex *mutex, uint32_t type, const char *signature, bool once) {
    if (!SupPR_MutexTypeValid(type)) {
        SUPER_FAIL("( (Type == SUPPR_MUTEXTYPE_CRUCIAL) || (Type == SUPPR_MUTEXTYPE_NONCRUCIAL) || (Type == "
                   "SUPPR_MUTEXTYPE_NAMED))",
                   KOVA_COMP_SUPPR, 1, "A57A", SUPER_HALT_TASK, "Request to Initialize Mutex with type %d",
                   static_cast<int>(type));
        return;
    }
    if (mutex == nullptr) {
        SUPER_FAIL("(Mutex != NULL)", KOVA_COMP_SUPPR, 2, "A57A", SUPER_HALT_TASK,
                   "Request to Initialize Mutex at address %p", static_cast<void *>(mutex));
        return;
    }
    if (!once && SUPPR_MUTEX_TYPE_VALUE(mutex) != SUPPR_MUTEXTYPE_UNINIT) {
        SUPER_FAIL(
            "( (SUPPR_MUTEX_TYPE_VALUE(Mutex) == SUPPR_MUTEXTYPE_UNINIT) || (SUPPR_MUTEX_TYPE_VALUE(Mutex) "
            "== SUPOS_MUTEXTYPE_DELETED))",
            KOVA_COMP_SUPPR, 3, "A57A", SUPER_HALT_TASK,
            "Request to Initialize Mutex whose type is not INITIAL or DELETED");
        return;
    }
    SupPR_Mutex *head = chainHead(type, 4);
    if (head == nullptr) return;
    SupPR_MutexLockFP(head);
    const bool checks = suppr::chainChecksOn();
    if (type == SUPPR_MUTEXTYPE_NAMED && SupPR_MutexMatchName(mutex) == 0) {
        SupPR_MutexUnlockFP(head);
        return;
    }
    if (once && SUPPR_MUTEX_TYPE_VALUE(mutex) != SUPPR_MUTEXTYPE_UNINIT) {
        SupPR_MutexUnlockFP(head);
        return;
    }
    SupOS_MutexInit(mutex, type);
    copySignature(mutex, signature);
    if (checks) {
        SupPR_MutexUnlockFP(head);
        if (onAnyChain(mutex)) {
            std::fprintf(stderr, "WARNING: Mutex at 0x%08x with signature %8.8s initialised again\n",
                         RegionWord(mutex), mutex->Signature);
            std::fflush(stderr);
            if (std::getenv("KOVA_SEGV_ON_INITCHECK") != nullptr) {
                stopForPostMortem();
                std::fputs("WARNING: Failed to SEGV\n", stderr);
            }
            return; // already chained: not linked again
        }
        SupPR_MutexLockFP(head);
    }
    // Another process may have chained the name meanwhile.
    if (type == SUPPR_MUTEXTYPE_NAMED && SupPR_MutexMatchName(mutex) == 0) {
        SupPR_MutexUnlockFP(head);
        return;
    }
    mutex->Next = head->Next;
    if (head->Next) head->Next->Prev = mutex;
    mutex->Prev = head;
    head->Next = mutex;
    if (checks && !suppr::checkMutexChain(head, "init", mutex)) {
        SupPR_MutexUnlockFP(head);
        SUPER_HALT_REGION_U5701("suppr::checkMutexChain(head, \"init\", mutex)", KOVA_COMP_SUPPR, 37,
                                "Mutex chain broken at the initialisation of mutex (0x%x, %8.8s)",
                                RegionWord(mutex), mutex->Signature);
        return;
    }
    SupPR_MutexUnlockFP(head);
}

} // namespace

SupPR_Mutex *suppr::mutexChainHead(uint32_t i, uint32_t msn) {
    if (ConCO_RCAptr != nullptr) return &ConCO_RCAptr->MutexChainHeads[i];
    SUPER_FAIL("(ConCO_RCAptr != NULL)", KOVA_COMP_SUPPR, msn, "A57A", SUPER_HALT_TASK,
               "Region mutex chains without a region control area");
    return nullptr;
}

KOVA_EXPORT void SupPR_MutexPackageInit(void) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(void)");
    SupOS_MutexTakeUpRegion(); // a process that made another region before must not keep its handles
    for (uint32_t i = 0; i < SUPPR_MUTEX_CHAINS; ++i) {
        SupPR_Mutex *head = chainHead(i, 10);
        if (head == nullptr) return;
        head->Next = nullptr;
        head->Prev = nullptr;
        std::memcpy(head->Signature, RCA::MutexChainHeadsSignature, 8);
        head->Signature[7] = static_cast<char>('0' + i);
        SupOS_MutexInit(head, SUPPR_MUTEXTYPE_CRUCIAL);
    }
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void SupPR_MutexInit(SupPR_Mutex *mutex, uint32_t type, const char *signature) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %u, %.8s)", static_cast<void *>(mutex), type,
                signature ? signature : "");
    initRecord(mutex, type, signature, false);
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void SupPR_MutexInitOnce(SupPR_Mutex *mutex, uint32_t type, const char *signature) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %u, %.8s)", static_cast<void *>(mutex), type,
                signature ? signature : "");
    initRecord(mutex, type, signature, true);
    INFTR_EXIT_VOID();
}

KOVA_EXPORT int32_t SupPR_MutexMatchName(SupPR_Mutex *mutex) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(mutex));
    int32_t answer = 1;
    if (mutex != nullptr) mutex->Shared = nullptr;
    if (mutex != nullptr && SUPPR_MUTEX_TYPE_VALUE(mutex) == SUPPR_MUTEXTYPE_NAMED) {
        if (SupPR_Mutex *head = chainHead(SUPPR_MUTEXTYPE_NAMED, 20)) {
            // The record itself, already chained, is no copy of anything.
            SupPR_Mutex *m = SupPR_WalkMutexChain(head->Next.get(), [mutex](const SupPR_Mutex *p) {
                return p != mutex && std::strncmp(p->Name, mutex->Name, sizeof p->Name) == 0;
            });
            if (m != nullptr) {
                std::memcpy(static_cast<void *>(mutex), m, sizeof *mutex);
                mutex->Shared = m;
                answer = 0;
            }
        }
    }
    INFTR_EXIT_VALUE(answer, 0);
    return answer;
}

KOVA_EXPORT void SupPR_MutexTerminate(SupPR_Mutex *mutex) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(mutex));
    if (mutex == nullptr) {
        SUPER_FAIL("(Mutex != NULL)", KOVA_COMP_SUPPR, 30, "A57A", SUPER_HALT_TASK,
                   "Request to terminate mutex at address %p", static_cast<void *>(mutex));
        return;
    }
    const uint32_t chain = SUPPR_MUTEX_TYPE_VALUE(mutex);
    if (chain >= SUPPR_MUTEX_CHAINS) {
        // No chain to lock for such a type.
        SUPER_HALT_REGION_U5701(
            "(SUPPR_MUTEX_TYPE_VALUE(Mutex) < SUPPR_MUTEX_CHAINS)", KOVA_COMP_SUPPR, 31,
            "Mutex to terminate with address <0x%x> and signature (%8.8s) has illegal type <%d>",
            RegionWord(mutex), mutex->Signature, static_cast<int>(chain));
        return;
    }
    SupPR_Mutex *head = chainHead(chain, 32);
    if (head == nullptr) return;
    SupPR_MutexLockFP(head);
    SupPR_Mutex *m = (chain == SUPPR_MUTEXTYPE_NAMED && mutex->Shared) ? mutex->Shared.get() : mutex;
    // A hold of a process that died holds nothing any more: what the record guarded ends with it (the
    // death itself has halted the region or been cleaned up by then).
    if (SUPPR_MUTEX_OWNER_VALUE(m) != SUPOS_MUTEX_UNOWNED && SupOS_MutexReleaseDeadHold(m) == 0) {
        SupPR_MutexUnlockFP(head);
        SUPER_FAIL("SUPPR_MUTEX_OWNER_VALUE(Mutex) == SUPOS_MUTEX_UNOWNED", KOVA_COMP_SUPPR, 33, "A57A",
                   SUPER_HALT_TASK, "Request to terminate mutex (Address,Sig:%p,%8.8s) locked by %d",
                   static_cast<void *>(m), m->Signature, static_cast<int>(m->OwnerProcess));
        return;
    }
    if (!SupPR_MutexTypeValid(SUPPR_MUTEX_TYPE_VALUE(m))) {
        SupPR_MutexUnlockFP(head);
        SUPER_HALT_REGION_U5701(
            "SupPR_MutexTypeValid(SUPPR_MUTEX_TYPE_VALUE(m))", KOVA_COMP_SUPPR, 34,
            "Mutex to terminate with address <0x%x> and signature (%8.8s) has illegal type <%d>",
            RegionWord(m), m->Signature, static_cast<int>(SUPPR_MUTEX_TYPE_VALUE(m)));
        return;
    }
    if (suppr::chainChecksOn() && !suppr::checkMutexChain(head, "termination", m)) {
        SupPR_MutexUnlockFP(head);
        SUPER_HALT_REGION_U5701("suppr::checkMutexChain(head, \"termination\", m)", KOVA_COMP_SUPPR, 38,
                                "Mutex chain broken at the termination of mutex (0x%x, %8.8s)", RegionWord(m),
                                m->Signature);
        return;
    }
    SupPR_Mutex *prev = m->Prev, *next = m->Next;
    // Both links are checked before either is changed, so a failed check leaves the chain as it was.
    if (prev != nullptr && prev->Next.get() != m) {
        SupPR_MutexUnlockFP(head);
        SUPER_FAIL(
            "prev == nullptr || prev->Next.get() == m", KOVA_COMP_SUPPR, 35, "A57A", SUPER_HALT_TASK,
            "Mutex to terminate at address(0x%x) and Signature (%8.8s) is not correctly linked to previous "
            "member in chain",
            RegionWord(m), m->Signature);
        return;
    }
    if (next != nullptr && next->Prev.get() != m) {
        SupPR_MutexUnlockFP(head);
        SUPER_FAIL(
            "next == nullptr || next->Prev.get() == m", KOVA_COMP_SUPPR, 36, "A57A", SUPER_HALT_TASK,
            "Mutex to terminate at address(0x%x) and Signature (%8.8s) is not correctly linked to next "
            "member in chain",
            RegionWord(m), m->Signature);
        return;
    }
    if (prev != nullptr) prev->Next = next;
    if (next != nullptr) next->Prev = prev;
    m->Next = nullptr;
    m->Prev = nullptr;
    SupOS_MutexInit(m, SUPOS_MUTEXTYPE_DELETED);
    SupPR_MutexUnlockFP(head);
    INFTR_EXIT_VOID();
}
