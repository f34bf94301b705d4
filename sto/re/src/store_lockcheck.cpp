// The live-mutex check of freed region blocks (KOVA_CHECKLOCKS_ON_FREE): a block that still holds a chained
// region-mutex record halts the region before the pool can hand the storage out again (the record, the
// block's tag and the freeing stack go to standard error); any other freed block is filled with a pattern,
// so that a later use of it shows.
#include "sto/re/src/store_halt.h"
#include "msg/msgids.h"
#include "sto/re/src/store_region.h"
#include "sup/pr/suppr_mutex.h"

#include <cstring>

namespace {

constexpr uint32_t FILL = 0xABCDEFABu;

} // namespace

void StoRE_CheckLocksOnFree(StoRE_BlockHeader *block, SupPR_Mutex *held) {
    // The user area's length is a multiple of 4: header and guard are words, the area is rounded up to 4.
    uint32_t *word = reinterpret_cast<uint32_t *>(block + 1);
    uint32_t *const end =
        reinterpret_cast<uint32_t *>(reinterpret_cast<char *>(block) + block->TotalSize - 4);
    char tag[9] = {};
    if (end - word >= 2) std::memcpy(tag, word, 8);
    for (char &c : tag)
        if (c != 0 && (c < ' ' || c > '~')) c = '.';
    // Lock order: "QMV4801M" (held) before a chain's head.
    if (!SupPR_MutexNoneChainedIn(word, end, tag)) {
        SupPR_MutexUnlockFP(held);
        STORE_HALT_REGION(kova::msg::QMV048008E, 303, "U4802", STORE_EINVALIDADDR,
                          "Invalid region pool address being freed (contains live data).");
        return;
    }
    while (word < end)
        *word++ = FILL;
}
