// The heavy checks of the region-mutex chains, on only with KOVA_CHECKLOCKS_ON_FREE (a hunt for storage that
// went, or was made again, with a chained record in it): every init and terminate walks the whole chain and
// halts the region at the first member whose back link does not name the member before it, naming both and
// the caller's stack; region storage that is freed with a chained record inside halts the same way.
#include "sup/pr/src/suppr_mutexchain.h"

#include "base/procwords.h"
#include "base/regionptr.h"
#include "kon/co/conco_rca.h"
#include "sup/er/super.h"

#include <cstdio>
#include <cstdlib>
#include <execinfo.h>

namespace {

// Longer than any chain a region makes: a walk that goes on is a loop.
constexpr uint32_t kMaxMembers = 4u << 20;

void printStack() {
    void *frames[32];
    const int n = backtrace(frames, 32);
    backtrace_symbols_fd(frames, n, 2);
}

const char *signatureOf(const SupPR_Mutex *m) {
    return m == nullptr ? "(none)  " : m->Signature;
}

} // namespace

bool suppr::chainChecksOn() {
    static const bool on = std::getenv("KOVA_CHECKLOCKS_ON_FREE") != nullptr;
    return on;
}

bool suppr::checkMutexChain(SupPR_Mutex *head, const char *when, const SupPR_Mutex *subject) {
    SupPR_Mutex *before = head;
    uint32_t n = 0;
    for (SupPR_Mutex *m = head->Next; m != nullptr; before = m, m = m->Next) {
        if (m->Prev.get() == before && ++n < kMaxMembers) continue;
        std::fprintf(
            stderr,
            "WARNING: Mutex chain %.8s broken (seen at the %s of 0x%08x %.8s): member %u, 0x%08x %.8s, "
            "follows 0x%08x %.8s but links back to 0x%08x %.8s\n",
            head->Signature, when, RegionWord(subject), signatureOf(subject), n + 1, RegionWord(m),
            m->Signature, RegionWord(before), before->Signature, RegionWord(m->Prev.get()),
            signatureOf(m->Prev.get()));
        printStack();
        std::fflush(stderr);
        return false;
    }
    return true;
}

KOVA_EXPORT bool SupPR_MutexNoneChainedIn(const void *from, const void *to, const char *tag) {
    if (!suppr::chainChecksOn() || ConCO_RCAptr == nullptr) return true;
    for (SupPR_Mutex &head : ConCO_RCAptr->MutexChainHeads) {
        SupPR_MutexLockFP(&head);
        const SupPR_Mutex *inside = SupPR_WalkMutexChain(head.Next.get(), [&](const SupPR_Mutex *m) {
            return static_cast<const void *>(m) >= from && static_cast<const void *>(m) < to;
        });
        if (inside != nullptr) {
            std::fprintf(stderr,
                         "WARNING: Storage 0x%08x (%.8s) freed with mutex 0x%08x %.8s still on chain %.8s\n",
                         RegionWord(from), tag, RegionWord(inside), inside->Signature, head.Signature);
            printStack();
            std::fflush(stderr);
        }
        SupPR_MutexUnlockFP(&head);
        if (inside != nullptr) return false;
    }
    return true;
}
