// The blocks of task file records: region blocks taken and freed through the thread's cache of region
// blocks. A server's task takes one at its first file command; at task end the server keeps one block for
// its next task (the others are freed), which clears it and takes it without the store. A block in use
// carries its tag and names its server, so that a dump finds the task's records by their tags and the
// clean-up after a dead or ended server frees the blocks its task held; a kept block carries a tag of its
// own, which no dump's walk of records reads, and the clean-up frees it too.
#include "dam/fi/src/damfi_int.h"

#include "sto/re/store.h"
#include "sto/re/store_blockcache.h"
#include "sup/er/super.h"

#include <vector>

#include <cstring>

namespace {

constexpr char kTag[] = "QMV21TCA";
constexpr char kKeptTag[] = "QMV21TCK";

// The block this server keeps between its tasks, or null. Exchanged atomically: a task's end and the
// next task's first command are on one thread as a rule, but nothing here relies on it.
DamFI_TaskFileBlock *keptBlock;

void freeBlock(void *block) {
    if (StoRE_RegionDeallocateCached(block, 0) != QMV_OK) SupER_Log(SUPER_CSMT, DAMFI_MSG_FREE_FAILED, 2124);
}

} // namespace

DamFI_TaskFile *damfi::takeTaskFileBlock() {
    DamFI_TaskFileBlock *b = __atomic_exchange_n(&keptBlock, nullptr, __ATOMIC_ACQUIRE);
    // Another server's block is never taken: a process forked from this one sees the pointer too.
    if (b != nullptr && b->AppSrvId == TasTA_TheTCA->AppSrvId) {
        std::memset(static_cast<void *>(b->Records), 0, sizeof b->Records);
        std::memcpy(b->Records[0].Tag, kTag, 8);
        return &b->Records[0];
    }
    void *block = nullptr;
    if (StoRE_RegionAllocateCached(sizeof(DamFI_TaskFileBlock), kTag, KOVA_COMP_FI, &block) != QMV_OK ||
        block == nullptr)
        return nullptr;
    b = static_cast<DamFI_TaskFileBlock *>(block);
    b->AppSrvId = TasTA_TheTCA->AppSrvId;
    return &b->Records[0];
}

void damfi::freeTaskFileBlock(DamFI_TaskFile *first) {
    // Retagged first: from here on no walk of records in use reads the block.
    std::memcpy(first->Tag, kKeptTag, 8);
    auto *b = reinterpret_cast<DamFI_TaskFileBlock *>(first);
    DamFI_TaskFileBlock *was = __atomic_exchange_n(&keptBlock, b, __ATOMIC_ACQ_REL);
    if (was != nullptr && was->AppSrvId == b->AppSrvId) freeBlock(was);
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
    for (const char *tag : {kTag, kKeptTag})
        StoRE_VisitRegionBlocks(
            tag,
            [](void *user, void *argument) -> int32_t {
                auto *f = static_cast<Found *>(argument);
                if (static_cast<const DamFI_TaskFileBlock *>(user)->AppSrvId == f->owner)
                    f->blocks.push_back(user);
                return 1;
            },
            &found);
    for (void *b : found.blocks) {
        void *mine = b; // a block this process kept under that server's id is no longer kept
        __atomic_compare_exchange_n(reinterpret_cast<void **>(&keptBlock), &mine, nullptr, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
        if (StoRE_RegionDeallocate(b, 0) != QMV_OK) SupER_Log(SUPER_CSMT, DAMFI_MSG_FREE_FAILED, 2124);
    }
}
