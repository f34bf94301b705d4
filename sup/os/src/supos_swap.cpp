// Byte-order helpers: elements are exchanged byte by byte, so an array need not be aligned to its element.
#include "sup/os/src/supos_swap.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <utility>

void SupOS_SwapByteArray(uint32_t *array, uint32_t count) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %u)", static_cast<void *>(array), count);
    auto *bytes = reinterpret_cast<unsigned char *>(array);
    for (uint32_t i = 0; array != nullptr && i < count; ++i, bytes += 4) {
        std::swap(bytes[0], bytes[2]);
        std::swap(bytes[1], bytes[3]);
    }
    INFTR_EXIT_VOID();
}

void SupOS_SwapByteArray(uint16_t *array, uint32_t count) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %u)", static_cast<void *>(array), count);
    auto *bytes = reinterpret_cast<unsigned char *>(array);
    for (uint32_t i = 0; array != nullptr && i < count; ++i, bytes += 2)
        std::swap(bytes[0], bytes[1]);
    INFTR_EXIT_VOID();
}
