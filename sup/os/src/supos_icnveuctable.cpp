// EUC tables are shipped compact (intermediate blocks of 260 bytes) and widened once, at load, into the
// 512-byte block layout the EUC lookup reads. Block bases are four digits of 0-15, most significant first,
// both here and in the lookup, so the blocks they name are the same in the file and in the cache.
#include "sup/os/supos_icnv.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/os/supos_alloc.h"

#include <cstring>

namespace {

constexpr uint32_t kIndex = 256, kCompact = 260, kBlock = 512;

int32_t baseOf(const uint8_t *block) {
    return ((int32_t(block[0] & 15) * 16 + (block[1] & 15)) * 16 + (block[2] & 15)) * 16 + (block[3] & 15);
}

} // namespace

int32_t SupOS_ModifyTable(SupOS_IcnvCacheEntry *entry) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", static_cast<void *>(entry));
    if (entry == nullptr || !entry->Table || entry->Size < kIndex) INFTR_RETURN_RC(SUPOS_ICNV_NOCONVERTER);
    const uint8_t *old = entry->Table;
    const uint32_t size = entry->Size;
    // The intermediate blocks: as many as the highest block the rows' blocks name.
    bool seen[128] = {};
    int32_t blocks = 0;
    for (uint32_t c = 0; c < kIndex; ++c) {
        const int32_t row = int8_t(old[c]);
        if (row < 0 || seen[row]) continue;
        seen[row] = true;
        const uint32_t at = kIndex + kCompact * uint32_t(row);
        if (at + kCompact > size) INFTR_RETURN_RC(SUPOS_ICNV_NOCONVERTER);
        const int32_t base = baseOf(old + at);
        for (uint32_t i = 0; i < 256; ++i) {
            const int32_t to = base + int8_t(old[at + 4 + i]);
            if (to > blocks) blocks = to;
        }
    }
    const uint32_t n = uint32_t(blocks);
    if (uint64_t(kIndex) + uint64_t(kCompact) * n > size) INFTR_RETURN_RC(SUPOS_ICNV_NOCONVERTER);
    const uint64_t wide = uint64_t(size) + 252u * uint64_t(n) + 256u;
    if (wide > UINT32_MAX) INFTR_RETURN_RC(SUPOS_ICNV_NOSTORAGE);
    void *block = nullptr;
    if (SupOS_AllocateRE(uint32_t(wide), nullptr, &block) != 0) INFTR_RETURN_RC(SUPOS_ICNV_NOSTORAGE);
    uint8_t *table = static_cast<uint8_t *>(block); // zero-filled: slots end in zeros
    std::memcpy(table, old, kIndex);
    for (uint32_t k = 0; k < n; ++k)
        std::memcpy(table + kBlock * (k + 1), old + kIndex + kCompact * k, kCompact);
    const uint32_t rest = kIndex + kCompact * n;
    std::memcpy(table + kBlock * (n + 1), old + rest, size - rest);
    entry->Table = table;
    entry->Size = uint32_t(wide);
    SupOS_DeallocateRE(const_cast<uint8_t *>(old));
    INFTR_RETURN_RC(SUPOS_ICNV_OK);
}
