// The live-mutex check of freed region blocks (KOVA_CHECKLOCKS_ON_FREE): a freed block is filled with a
// pattern before it goes back to the pool, and every region-mutex chain is walked; a record that the pattern
// turned into an impossible type lay in the block, still chained, and the region halts before the pool can
// hand the storage out again.
#include "sto/re/src/store_halt.h"
#include "sto/re/src/store_region.h"
#include "sup/os/supos_mutex.h"

#include <cstdio>

namespace {

constexpr uint32_t FILL = 0xABCDEFABu;
// Asked for as the owner, no process holds a record: every held record reads as held by another.
constexpr uint32_t NO_SUCH_OWNER = 89;

} // namespace

void StoRE_CheckLocksOnFree(StoRE_BlockHeader *block, SupPR_Mutex *held) {
    // The user area's length is a multiple of 4: header and guard are words, the area is rounded up to 4.
    uint32_t *word = reinterpret_cast<uint32_t *>(block + 1);
    uint32_t *const end =
        reinterpret_cast<uint32_t *>(reinterpret_cast<char *>(block) + block->TotalSize - 4);
    while (word < end)
        *word++ = FILL;

    // Lock order: "QMV4801M" (held) before a chain's head.
    for (SupPR_Mutex &head : ConCO_RCAptr->MutexChainHeads) {
        SupPR_MutexLockFP(&head);
        SupPR_Mutex *dead = SupPR_WalkMutexChain(&head, [](SupPR_Mutex *m) {
            const int32_t state = SupOS_GetMutexState(m, NO_SUCH_OWNER);
            return (state == SUPOS_MUTEXSTATE_OWNED_BY_OTHER || state == SUPOS_MUTEXSTATE_NAMED) &&
                   !SupPR_MutexTypeValid(SUPPR_MUTEX_TYPE_VALUE(m));
        });
        if (dead == nullptr) {
            SupPR_MutexUnlockFP(&head);
            continue;
        }
        std::fprintf(stderr, "WARNING: Mutex at 0x%08x has invalid type 0x%08x\n", RegionWord(dead),
                     SUPPR_MUTEX_TYPE_VALUE(dead));
        std::fflush(stderr);
        SupPR_MutexUnlockFP(&head);
        SupPR_MutexUnlockFP(held);
        STORE_HALT_REGION(0x0C008021, 303, "U4802", STORE_EINVALIDADDR,
                          "Invalid region pool address being freed (contains live data).");
        return;
    }
}
