// The principal-to-user table's layout: one block of region storage ("QMV45P2U") with a mutex and a chain
// head per bucket, and one element ("QMV45PUE") per mapped principal. Layouts only.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct RegSE_P2UElement {
    char Tag[8];   // "QMV45PUE"
    uint32_t Size; // 284
    char Principal[257];
    char UserId[9];
    uint8_t Fill_278[2];
    RegionPtr<RegSE_P2UElement> Next;
};
KOVA_LAYOUT_SIZE(RegSE_P2UElement, 284);
KOVA_LAYOUT_AT(RegSE_P2UElement, UserId, 269);

struct RegSE_P2UChain {
    SupPR_Mutex Mutex;
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV4501M");
    RegionPtr<RegSE_P2UElement> Chain; // descending by principal
};
KOVA_LAYOUT_SIZE(RegSE_P2UChain, 64);

struct RegSE_P2UTable {
    char Tag[8];   // "QMV45P2U"
    uint32_t Size; // 16 + 64 x ChainCount
    uint16_t ChainCount;
    uint16_t Fill_14;
    RegSE_P2UChain Chains[1];
};
KOVA_LAYOUT_AT(RegSE_P2UTable, Chains, 16);
