// Task storage in dumps and statistics: the region section with the shared list, the current task's section
// with its blocks, and the STOT record of the six items. The dumps read without locks, under the dumps'
// exception guard.
#include "sto/ta/src/stota_local.h"

#include "inf/du/infdu.h"
#include "inf/st/infst.h"

#include <atomic>
#include <cstddef>

namespace {

enum : uint16_t {
    STOTA_REC_REGION = 0xC3C,
    STOTA_REC_PDB = 0xC3A,
    STOTA_REC_TASK = 0xC39,
    STOTA_REC_BLOCK = 0xC3B,
};
// The region section from its first mutex through its statistics items.
constexpr uint32_t STOTA_REGION_PART = offsetof(StoTA_RCA, SharedMutex) - offsetof(StoTA_RCA, StatsMutex);
// A field added or resized between the two mutexes stops the build here, rather than silently
// changing the length of the dumped record.
static_assert(STOTA_REGION_PART == 160, "the dumped part of the task storage section is 160 bytes");

// Both parts stop at the first write that fails and return its code, so a dump may end partway
// through a list.
uint32_t stotaDumpPart(int32_t part) {
    if (part == 0) {
        const StoTA_RCA &r = StoTA_Region();
        uint32_t rc = InfDU_Write(STOTA_REC_REGION, &r.StatsMutex, STOTA_REGION_PART);
        // Unlike the task's chain, this list has no count to bound it; only a null link or a
        // failed write ends the walk.
        for (const StoTA_PDB *pdb = r.Shared; rc == 0 && pdb != nullptr; pdb = pdb->SharedNext)
            rc = InfDU_Write(STOTA_REC_PDB, pdb, sizeof *pdb);
        return rc;
    }
    const StoTA_TCA *section = StoTA_MySection();
    if (section == nullptr) return SUPER_DUMP_BAD_LEVEL;
    uint32_t rc = InfDU_Write(STOTA_REC_TASK, section, sizeof *section);
    const StoTA_PDB *pdb = section->Chain;
    // The count and the null test both limit the walk, so neither a looping chain nor a count that
    // is too high runs on.
    for (uint32_t n = section->ChainCount; rc == 0 && n > 0 && pdb != nullptr; --n, pdb = pdb->Next) {
        // The PDB is written even when its block is gone, so the dump still shows its state. For a
        // live block, Size covers the end tag too, which lets an overwrite be seen.
        rc = InfDU_Write(STOTA_REC_PDB, pdb, sizeof *pdb);
        // A block another task released is gone from under its PDB.
        if (rc == 0 && pdb->State != STOTA_PDB_SHARED_FREED)
            rc = InfDU_Write(STOTA_REC_BLOCK, pdb->Block.get(), pdb->Size);
    }
    return rc;
}

} // namespace

KOVA_EXPORT uint32_t StoTA_Dump(int32_t part) {
    // Needed because stotaDumpPart treats every part other than 0 as the task's.
    if (part != 0 && part != 1) return SUPER_DUMP_BAD_LEVEL;
    return SupER_GuardedDump(stotaDumpPart, part);
}

uint32_t StoTA_GetStat(StoRE_StatsItem *item, InfST_Item *recordItem, uint32_t type) {
    std::atomic_ref<uint32_t> value(item->Value);
    // An interval record takes the value and zeroes it in one atomic step, so an increment cannot
    // fall between the read and the reset. With Value 7 and Keep 0 the record gets 7 and the
    // counter restarts at 0; with Keep 1, or for a requested record, it stays 7.
    const bool reset = type == INFST_OUTPUTTYPE_INTERVAL && item->Keep == 0;
    *recordItem = {item->Kind, item->Label, reset ? value.exchange(0) : value.load()};
    return 0;
}

KOVA_EXPORT uint32_t StoTA_ProduceStats(uint32_t category, uint32_t format, const char *, uint32_t type) {
    INFTR_ENTRY(KOVA_COMP_STOTA, "(%#x, %u, %u)", category, format, type);
    SUPER_ASSERT(category == QMV51_STOT_CATEGORY, KOVA_COMP_STOTA, 800, "A57A", SUPER_HALT_TASK,
                 "Invalid stat category");
    SUPER_ASSERT(format <= INFST_FORMAT_ONE_DETAIL, KOVA_COMP_STOTA, 801, "A57A", SUPER_HALT_TASK,
                 "Invalid statistics format");
    SUPER_ASSERT(type == INFST_OUTPUTTYPE_REQUESTED || type == INFST_OUTPUTTYPE_INTERVAL, KOVA_COMP_STOTA,
                 802, "A57A", SUPER_HALT_TASK, "Invalid statistic type");
    StoTA_RCA &r = StoTA_Region();
    // Held across the reads and the write, so that two interval collections cannot share out one
    // interval's counts between their records.
    SupPR_MutexLockFP(&r.StatsMutex);
    // Other accepted formats write no record, reset nothing and still return QMV_OK.
    if (format == INFST_FORMAT_SUMMARY) {
        InfST_Record record = {};
        record.Title = QMV51_STOT_CATEGORY;
        record.ItemCount = STOTA_STATS_ITEMS;
        for (uint32_t i = 0; i < STOTA_STATS_ITEMS; ++i)
            StoTA_GetStat(&r.Stats[i], &record.Items[i], type);
        if (InfST_Write(&record) != 0) {
            // The mutex is released by hand on each path out; a new early return must do the same.
            SupPR_MutexUnlockFP(&r.StatsMutex);
            INFTR_RETURN_RC(0x19A00001u);
        }
    }
    SupPR_MutexUnlockFP(&r.StatsMutex);
    INFTR_RETURN_RC(QMV_OK);
}
