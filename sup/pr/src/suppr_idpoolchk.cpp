// Unique-id pools seen from outside their users: the introspection that checks a pool's words against each
// other, and the dump routines of a system dump. Both distrust the pool they are given: the dumps write only
// what lies inside region storage and otherwise fall back on the tagged blocks found there.
#include "sup/pr/suppr_idpool.h"

#include "base/procwords.h"
#include "inf/du/infdu.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr char HEADER_TAG[] = "QMV56IPH";
constexpr char TABLE_TAG[] = "QMV56IPP";

enum : uint16_t {
    DUMP_HEADER = 3349,
    DUMP_TABLE_FOUND = 3350,
    DUMP_TABLE = 3352,
};

// Whether [p, p + length) lies inside the region pool or the task-shared pool.
bool inRegionStorage(const void *p, uint64_t length) {
    if (ConCO_RCAptr == nullptr || length > UINT32_MAX) return false;
    const StoRE_RCA &s = ConCO_RCAptr->StoRE;
    for (PoolHandle *h : {s.RegionPool.PoolHandle.get(), s.TaskShPool.PoolHandle.get()})
        if (h != nullptr && StoMA_ChkAddr(p, uint32_t(length), h)) return true;
    return false;
}

// Logs a signature other than expected, which it returns false for.
bool signatureIs(const void *record, const char *expected, uint32_t msn) {
    if (std::memcmp(record, expected, 8) == 0) return true;
    char found[9] = {};
    std::memcpy(found, record, 8);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV056005E, msn, record, expected, found);
    return false;
}

// The pool's checks; with lock, under its mutex.
bool checkPool(UniqIdPool *pool, bool lock) {
    bool ok = true;
    if (lock) SupPR_MutexLockFP(&pool->Mutex);
    const int64_t span = int64_t(pool->PoolRangeEnd) - pool->PoolRangeStart;
    if (!SupPR_UniqIdIndexesValid(pool)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV056006E, 1151, pool->PoolSize, pool->HighIndex,
                  pool->NextIndex);
        ok = false;
    }
    if (span < 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV056056E, 1152, pool->PoolRangeStart, pool->PoolRangeEnd);
        ok = false;
    }
    if (!(pool->HighIndex <= span && pool->PoolSize <= span + 1)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV056057E, 1153, pool->PoolRangeStart, pool->PoolRangeEnd,
                  pool->PoolSize, pool->HighIndex);
        ok = false;
    }
    SupPR_UniqIdTable *table = pool->Table;
    if (table == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV056007E, 1154);
        ok = false;
    } else if (!signatureIs(table, TABLE_TAG, 1155)) {
        ok = false;
    } else if (pool->PoolSize >= 0 && inRegionStorage(table, SupPR_UniqIdTableBytes(pool->PoolSize))) {
        // Slots are read only where the table really extends, whatever PoolSize says.
        const int32_t *slot = SupPR_UniqIdSlots(table);
        for (int32_t i = pool->HighIndex < 0 ? 0 : pool->HighIndex + 1; i < pool->PoolSize; ++i) {
            if (slot[i] == 0) continue;
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV056008E, 1156, i, pool->HighIndex);
            ok = false;
        }
    }
    if (lock) SupPR_MutexUnlockFP(&pool->Mutex);
    return ok;
}

// Writes header (a trusted one, or one found by its tag) and its table.
uint32_t dumpHeaderAndTable(UniqIdPool *header) {
    const uint32_t rc = InfDU_Write(DUMP_HEADER, header, sizeof(UniqIdPool));
    return rc != 0 ? rc : SupPR_DumpPoolTable(header);
}

} // namespace

KOVA_EXPORT uint32_t SupPR_IntrospectUniqIdPool(int32_t mode, UniqIdPool *pool) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%d, %p)", mode, static_cast<void *>(pool));
    if (pool == nullptr || mode != 0) INFTR_RETURN_RC(QMV_OK);
    // A header that is not one has no mutex to trust: its words are still checked, without the lock.
    const bool header = signatureIs(pool, HEADER_TAG, 1150);
    const bool ok = checkPool(pool, header);
    INFTR_RETURN_RC(header && ok ? QMV_OK : SUPPR_IDPOOL_INCONSISTENT);
}

KOVA_EXPORT uint32_t SupPR_DumpUniqIdPool(UniqIdPool *pool) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(pool));
    if (pool == nullptr) INFTR_RETURN_RC(QMV_OK);
    if (inRegionStorage(pool, sizeof(UniqIdPool))) INFTR_RETURN_RC(dumpHeaderAndTable(pool));
    if (ConCO_RCAptr == nullptr) INFTR_RETURN_RC(QMV_OK);
    StoRE_EnumCursor cursor = {};
    cursor.Start = 1;
    while (void *found = StoRE_DoEnumSearch(HEADER_TAG, &cursor)) {
        const uint32_t rc = dumpHeaderAndTable(static_cast<UniqIdPool *>(found));
        if (rc != 0) INFTR_RETURN_RC(rc);
    }
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT uint32_t SupPR_DumpPoolTable(UniqIdPool *pool) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(pool));
    if (pool == nullptr) INFTR_RETURN_RC(QMV_OK);
    SupPR_UniqIdTable *table = pool->Table;
    const uint64_t bytes = SupPR_UniqIdTableBytes(pool->PoolSize);
    if (table != nullptr && pool->PoolSize >= 0 && inRegionStorage(table, bytes))
        INFTR_RETURN_RC(InfDU_Write(DUMP_TABLE, table, uint32_t(bytes)));
    if (ConCO_RCAptr == nullptr) INFTR_RETURN_RC(QMV_OK);
    StoRE_EnumCursor cursor = {};
    cursor.Start = 1;
    while (void *found = StoRE_DoEnumSearch(TABLE_TAG, &cursor)) {
        // The block's address, a zero word, then its signature and range start.
        uint8_t record[20] = {};
        const uint32_t address = RegionAddr(found).word();
        std::memcpy(record, &address, 4);
        std::memcpy(record + 8, found, sizeof(SupPR_UniqIdTable));
        const uint32_t rc = InfDU_Write(DUMP_TABLE_FOUND, record, sizeof record);
        if (rc != 0) INFTR_RETURN_RC(rc);
    }
    INFTR_RETURN_RC(QMV_OK);
}
