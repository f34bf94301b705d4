// Statistics category RTDB: one record per class with the request counts its buckets keep, summed over the
// buckets, and four figures from the buckets' entry and high-water levels. Each bucket is read (and, on a
// reset, cleared) under its own mutex, so a record is not a snapshot of one instant.
#include "reg/dc/regdc.h"

#include "inf/st/infst.h"
#include "reg/dc/src/regdc_int.h"

#include <cstring>

namespace {

constexpr uint32_t COUNT_ITEMS = REGDC_STAT_ENTRIES; // the eleven counts come before the two levels

} // namespace

KOVA_EXPORT void RegDC_InitClassStats(StoRE_StatsItem *Counts, StoRE_StatsItem *Levels) {
    // The counts take their ids and labels from a bucket's items (the same in every bucket).
    static const uint32_t ids[COUNT_ITEMS] = {0x70000, 0x70001, 0x70002, 0x70003, 0x70009, 0x7000A,
                                              0x7000B, 0x7000C, 0x70004, 0x70005, 0x70006};
    static const uint32_t labels[COUNT_ITEMS] = {0x2CC7B000, 0x2CC7C000, 0x2CC7D000, 0x2CC7E000,
                                                 0x2CC82000, 0x2CC83000, 0x2CC84000, 0x2CC85000,
                                                 0x2CC7F000, 0x2CC80000, 0x2CC81000};
    for (uint32_t i = 0; i < COUNT_ITEMS; ++i)
        Counts[i] = {ids[i], labels[i], 0, 0};
    for (uint32_t i = 0; i < REGDC_LEVEL_ITEMS; ++i)
        Levels[i] = {0x7000Du + i, 0x2CC86000u + (i << 12), 0, 0};
}

KOVA_EXPORT void RegDC_GetCalcStats(int32_t Class, int32_t Reset, StoRE_StatsItem *Counts,
                                    StoRE_StatsItem *Levels) {
    if (Class < 0 || Class >= REGDC_CLASS_COUNT)
        SUPER_ABEND_TASK("Class >= 0 && Class < REGDC_CLASS_COUNT", KOVA_COMP_DC, 200,
                         "Invalid class specified");
    RegDC_ClassDB *db = regdc::classDB(Class);
    if (db == nullptr)
        SUPER_HALT_REGION_U5701("(ClassDBPtr != NULL)", KOVA_COMP_DC, 201, "No database structure");
    if (db->TableEntries == 0)
        SUPER_HALT_REGION_U5701("ClassDBPtr->TableEntries > 0", KOVA_COMP_DC, 202,
                                "Invalid class database table size");
    for (uint32_t b = 0; b < db->TableEntries; ++b) {
        RegDC_HashEntry &bucket = db->Buckets[b];
        SupPR_MutexLockFP(&bucket.Mutex);
        for (uint32_t i = 0; i < COUNT_ITEMS; ++i) {
            // A delta counts without the bucket mutex, so the counts are read and reset by single steps.
            std::atomic_ref<uint32_t> value(bucket.Stats[i].Value);
            Counts[i].Value += Reset && bucket.Stats[i].Keep == 0
                                   ? value.exchange(0, std::memory_order_relaxed)
                                   : value.load(std::memory_order_relaxed);
        }
        const uint32_t n = bucket.Stats[REGDC_STAT_ENTRIES].Value;
        const uint32_t h = bucket.Stats[REGDC_STAT_PEAK].Value;
        SupPR_MutexUnlockFP(&bucket.Mutex);
        Levels[0].Value += n;
        if (n > 1) Levels[1].Value += n - 1;
        if (n > Levels[2].Value) Levels[2].Value = n;
        if (h > Levels[3].Value) Levels[3].Value = h;
    }
}

KOVA_EXPORT void RegDC_GetClassStats(int32_t, int32_t Class, const StoRE_StatsItem *Counts,
                                     const StoRE_StatsItem *Levels, InfST_Record *Record) {
    std::memset(Record->Key, 0, sizeof Record->Key);
    const char *name = Class == 16 ? "DC" : RegDC_ClassNames[Class].ShortName;
    std::strncpy(Record->Key, name, sizeof Record->Key);
    Record->Zero = 0;
    Record->ItemCount = COUNT_ITEMS + REGDC_LEVEL_ITEMS;
    for (uint32_t i = 0; i < COUNT_ITEMS; ++i)
        Record->Items[i] = {Counts[i].Kind, Counts[i].Label, Counts[i].Value};
    for (uint32_t i = 0; i < REGDC_LEVEL_ITEMS; ++i)
        Record->Items[COUNT_ITEMS + i] = {Levels[i].Kind, Levels[i].Label, Levels[i].Value};
}

KOVA_EXPORT uint32_t RegDC_ProduceStats(uint32_t Category, uint32_t Format, const char *, int32_t Reset) {
    if (Category != QMV51_RTDB_CATEGORY)
        SUPER_ABEND_TASK("Category == QMV51_RTDB_CATEGORY", KOVA_COMP_DC, 203, "Invalid statistic category");
    if (Format != INFST_FORMAT_SUMMARY)
        SUPER_ABEND_TASK("Format == INFST_FORMAT_SUMMARY", KOVA_COMP_DC, 204,
                         "Invalid statistic format (%#x) specified", unsigned(Format));
    uint32_t rc = 0;
    for (int32_t Class = 0; Class < REGDC_CLASS_COUNT; ++Class) {
        StoRE_StatsItem counts[COUNT_ITEMS], levels[REGDC_LEVEL_ITEMS];
        RegDC_InitClassStats(counts, levels);
        RegDC_GetCalcStats(Class, Reset, counts, levels);
        InfST_Record record = {};
        record.Title = QMV51_RTDB_CATEGORY;
        RegDC_GetClassStats(Reset, Class, counts, levels, &record);
        rc = InfST_Write(&record);
    }
    return rc;
}
