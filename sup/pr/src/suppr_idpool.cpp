// Unique-id pools: making, handing out, reserving, releasing, growing, restart recovery and ending. The
// search is next-fit over the slots 0 to HighIndex, so a released id comes back only when the search
// reaches it again; HighIndex and the table only grow, one slot at a time, never past the range's end.
#include "sup/pr/suppr_idpool.h"

#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"

#include <cstring>

namespace {

constexpr char HEADER_TAG[] = "QMV56IPH";
constexpr char TABLE_TAG[] = "QMV56IPP";

// A missing pointer halts the region: the caller's own state is broken.
bool given(const void *p, const char *condition, const char *diagnostic, uint32_t msn) {
    if (p != nullptr) return true;
    SUPER_HALT_REGION_U5701(condition, KOVA_COMP_SUPPR, msn, "%s", diagnostic);
    return false;
}
bool poolGiven(const UniqIdPool *pool, uint32_t msn) {
    return given(pool, "(UniqIdPool != NULL)", "UniqIdPool pointer not given", msn);
}

int32_t *slots(UniqIdPool *pool) {
    return SupPR_UniqIdSlots(pool->Table);
}

// The slot of id, or -1 when id lies outside the table.
int32_t slotOf(const UniqIdPool *pool, int32_t id) {
    const int64_t i = int64_t(id) - pool->PoolRangeStart;
    return i >= 0 && i < pool->PoolSize ? int32_t(i) : -1;
}

void freeBlock(void *block) {
    if (block != nullptr) StoRE_RegionDeallocate(block, 1);
}

} // namespace

KOVA_EXPORT uint32_t SupPR_CreateUniqIdPool(int32_t start, int32_t end, int32_t initial,
                                            UniqIdPool **result) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%d, %d, %d, %p)", start, end, initial, static_cast<void *>(result));
    if (!(0 <= start && start <= end))
        SUPER_HALT_REGION_U5701("(0 <= PoolRangeStart && PoolRangeStart <= PoolRangeEnd)", KOVA_COMP_SUPPR,
                                1131, "Invalid pool ranges specified");
    // A negative size would make no table at all.
    if (!(0 <= initial && int64_t(initial) <= int64_t(end) - start))
        SUPER_HALT_REGION_U5701("(InitialPoolSize <= PoolRangeEnd - PoolRangeStart)", KOVA_COMP_SUPPR, 1132,
                                "Invalid initial pool size specified");
    given(result, "(UniqIdPool != NULL)", "UniqIdPool pointer not given", 1133);
    *result = nullptr;

    void *header = nullptr, *table = nullptr;
    const uint64_t bytes = SupPR_UniqIdTableBytes(initial);
    if (StoRE_RegionAllocate(sizeof(UniqIdPool), HEADER_TAG, KOVA_COMP_SUPPR, &header) != QMV_OK)
        INFTR_RETURN_RC(SUPPR_IDPOOL_NO_STORAGE);
    if (bytes > UINT32_MAX ||
        StoRE_RegionAllocate(uint32_t(bytes), TABLE_TAG, KOVA_COMP_SUPPR, &table) != QMV_OK) {
        freeBlock(header);
        INFTR_RETURN_RC(SUPPR_IDPOOL_NO_STORAGE);
    }
    // Both blocks come zero-filled: NextIndex, HighIndex and every slot start at 0.
    UniqIdPool *pool = static_cast<UniqIdPool *>(header);
    SupPR_MutexInit(&pool->Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, UniqIdPool::MutexSignature);
    pool->PoolRangeStart = start;
    pool->PoolRangeEnd = end;
    pool->PoolSize = initial;
    pool->Table = static_cast<SupPR_UniqIdTable *>(table);
    pool->Table->RangeStart = start;
    *result = pool;
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT uint32_t SupPR_GetIdFromPool(UniqIdPool *pool, int32_t *id) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %p)", static_cast<void *>(pool), static_cast<void *>(id));
    if (!poolGiven(pool, 1134) || !given(id, "(Id != NULL)", "Id pointer not given", 1135))
        INFTR_RETURN_RC(SUPPR_IDPOOL_EXHAUSTED);
    SupPR_MutexHold held(&pool->Mutex);
    // A pool made with no slots has not even slot 0 to look at yet.
    if (pool->PoolSize == 0 && SupPR_GrowUniqIdPool(1, pool) != QMV_OK)
        INFTR_RETURN_RC(SUPPR_IDPOOL_EXHAUSTED);
    int32_t i = pool->NextIndex;
    for (;;) {
        if (slots(pool)[i] == 0) break;
        i = i >= pool->HighIndex ? 0 : i + 1;
        if (i != pool->NextIndex) continue;
        // Every slot up to HighIndex is in use: reach one slot further, growing the table when it ends there.
        // The range test comes first so that no id beyond the range's end is handed out, whatever the table.
        if (int64_t(pool->PoolRangeStart) + pool->HighIndex >= pool->PoolRangeEnd)
            INFTR_RETURN_RC(SUPPR_IDPOOL_EXHAUSTED);
        if (pool->HighIndex >= pool->PoolSize - 1 && SupPR_GrowUniqIdPool(pool->PoolSize + 1, pool) != QMV_OK)
            INFTR_RETURN_RC(SUPPR_IDPOOL_EXHAUSTED);
        i = ++pool->HighIndex;
        break;
    }
    slots(pool)[i] = 1;
    *id = pool->PoolRangeStart + i;
    pool->NextIndex = i + 1 > pool->HighIndex ? 0 : i + 1;
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT uint32_t SupPR_ReserveIdInPool(UniqIdPool *pool, int32_t id) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %d)", static_cast<void *>(pool), id);
    if (!poolGiven(pool, 1136)) INFTR_RETURN_RC(SUPPR_IDPOOL_BAD_ID);
    SupPR_MutexHold held(&pool->Mutex);
    const int32_t i = slotOf(pool, id);
    if (i < 0 || slots(pool)[i] == 1) INFTR_RETURN_RC(SUPPR_IDPOOL_BAD_ID);
    slots(pool)[i] = 1;
    if (pool->HighIndex < i) pool->HighIndex = i;
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT uint32_t SupPR_ReleaseIdToPool(UniqIdPool *pool, int32_t id) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %d)", static_cast<void *>(pool), id);
    if (!poolGiven(pool, 1137)) INFTR_RETURN_RC(SUPPR_IDPOOL_BAD_ID);
    SupPR_MutexHold held(&pool->Mutex);
    const int32_t i = slotOf(pool, id);
    if (i < 0) INFTR_RETURN_RC(SUPPR_IDPOOL_BAD_ID);
    slots(pool)[i] = 0;
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT uint32_t SupPR_GrowUniqIdPool(int32_t newSize, UniqIdPool *pool) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%d, %p)", newSize, static_cast<void *>(pool));
    if (!poolGiven(pool, 1138)) INFTR_RETURN_RC(SUPPR_IDPOOL_BAD_ID);
    if (newSize <= pool->PoolSize) INFTR_RETURN_RC(SUPPR_IDPOOL_BAD_ID);
    const uint64_t bytes = SupPR_UniqIdTableBytes(newSize);
    void *table = pool->Table;
    if (bytes > UINT32_MAX || StoRE_Reallocate(&table, uint32_t(bytes)) != QMV_OK)
        INFTR_RETURN_RC(SUPPR_IDPOOL_NO_STORAGE);
    pool->Table = static_cast<SupPR_UniqIdTable *>(table);
    std::memset(slots(pool) + pool->PoolSize, 0, 4 * size_t(newSize - pool->PoolSize));
    pool->PoolSize = newSize;
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT void SupPR_RecoverUniqIdPoolState(const UniqIdPool *old, UniqIdPool *pool) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %p)", static_cast<const void *>(old), static_cast<void *>(pool));
    if (!given(old, "(OldUniqIdPoolState != NULL)", "OldUniqIdPoolState pointer not given", 1139) ||
        !poolGiven(pool, 1140))
        INFTR_RETURN_VOID();
    // The saved words steer every later search: words that contradict each other would send it outside the
    // table, so they stop the restart here instead.
    const bool consistent = 0 <= old->PoolRangeStart && old->PoolRangeStart <= old->PoolRangeEnd &&
                            SupPR_UniqIdIndexesValid(old) &&
                            int64_t(old->PoolSize) <= int64_t(old->PoolRangeEnd) - old->PoolRangeStart + 1;
    if (!consistent)
        SUPER_HALT_REGION_U5701("(OldUniqIdPoolState consistent)", KOVA_COMP_SUPPR, 1141,
                                "Unable to recover UniqIdPool state");
    SupPR_MutexHold held(&pool->Mutex);
    if (pool->PoolSize < old->PoolSize) {
        const uint32_t Return = SupPR_GrowUniqIdPool(old->PoolSize, pool);
        if (Return != QMV_OK)
            SUPER_HALT_REGION_U5701("(Return == QMV_OK)", KOVA_COMP_SUPPR, 1142,
                                    "Unable to recover UniqIdPool state");
    }
    pool->NextIndex = old->NextIndex;
    pool->PoolRangeStart = old->PoolRangeStart;
    pool->Table->RangeStart = old->PoolRangeStart;
    pool->PoolRangeEnd = old->PoolRangeEnd;
    if (old->HighIndex > pool->HighIndex) pool->HighIndex = old->HighIndex;
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void SupPR_TerminateUniqIdPool(UniqIdPool *pool) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(pool));
    if (!poolGiven(pool, 1143)) INFTR_RETURN_VOID();
    SupPR_MutexTerminate(&pool->Mutex);
    freeBlock(pool->Table);
    freeBlock(pool);
    INFTR_EXIT_VOID();
}
