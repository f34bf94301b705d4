// The blocks of task file records: region blocks taken and freed through the thread's cache of region
// blocks. A server's task takes one at its first file command and frees it at task end; the server's next
// task takes the same block from its thread's cache, without the pool's mutex. A block in use carries its
// tag and names its server, so that a dump finds the task's records by their tags and the clean-up after a
// dead server frees the blocks its task held; a cached block carries the cache's tag instead.
#include "dam/fi/src/damfi_int.h"

#include "sto/re/store.h"
#include "sto/re/store_blockcache.h"
#include "sup/er/super.h"

#include <vector>

#include <cstring>

namespace {

constexpr char kTag[] = "QMV21TCA";

} // namespace

DamFI_TaskFile *damfi::takeTaskFileBlock() {
    void *block = nullptr;
    if (StoRE_RegionAllocateCached(sizeof(DamFI_TaskFileBlock), kTag, KOVA_COMP_FI, &block) != QMV_OK ||
        block == nullptr)
        return nullptr;
    auto *b = static_cast<DamFI_TaskFileBlock *>(block);
    b->AppSrvId = TasTA_TheTCA->AppSrvId;
    return &b->Records[0];
}

void damfi::freeTaskFileBlock(DamFI_TaskFile *first) {
    if (StoRE_RegionDeallocateCached(first, 0) != QMV_OK) SupER_Log(SUPER_CSMT, DAMFI_MSG_FREE_FAILED, 2124);
}

uint32_t damfi::forEachTaskFile(int32_t appSrvId, uint32_t (*visit)(const DamFI_TaskFile *tf)) {
    StoRE_EnumCursor cursor{};
    cursor.Start = 1;
    while (void *block = StoRE_DoEnumSearch(kTag, &cursor)) {
        const auto *b = static_cast<const DamFI_TaskFileBlock *>(block);
        if (cursor.Phase != STORE_ENUM_REGION || b->AppSrvId != appSrvId) continue;
        for (const DamFI_TaskFile &r : b->Records)
            if (std::memcmp(r.Tag, kTag, 8) == 0)
                if (const uint32_t rc = visit(&r)) return rc;
    }
    return 0;
}

void damfi::freeDeadServersTaskFiles(uint32_t appSrvId) {
    if (appSrvId == 0) return;
    // Found under the pool's mutex, freed after it: only the dead server's task changed these blocks.
    struct Found {
        int32_t owner;
        std::vector<void *> blocks;
    } found{int32_t(appSrvId), {}};
    StoRE_VisitRegionBlocks(
        kTag,
        [](void *user, void *argument) -> int32_t {
            auto *f = static_cast<Found *>(argument);
            if (static_cast<const DamFI_TaskFileBlock *>(user)->AppSrvId == f->owner)
                f->blocks.push_back(user);
            return 1;
        },
        &found);
    for (void *b : found.blocks)
        if (StoRE_RegionDeallocate(b, 0) != QMV_OK) SupER_Log(SUPER_CSMT, DAMFI_MSG_FREE_FAILED, 2124);
}
