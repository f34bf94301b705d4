// The packed form of terminal details while the terminal shell is not built: the fixed part as it is, in
// one block of region storage that the serving task frees at its end.
#include "sto/re/store.h"
#include "ter/sh/tersh.h"

#include <atomic>
#include <cstring>

KOVA_EXPORT uint32_t TerSH_CreateDetails(const TerSH_TerminalDetails *details, void **packed) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) KOVA_NOT_BUILT("TerSH_CreateDetails");
    *packed = nullptr;
    void *block = nullptr;
    const uint32_t rc = StoRE_RegionAllocate(sizeof *details, nullptr, 20 /* terminal shell */, &block);
    if (rc != QMV_OK) return rc;
    std::memcpy(block, details, sizeof *details);
    *packed = block;
    return QMV_OK;
}
