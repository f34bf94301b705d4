// File control in dumps and statistics: the task's file records and browse SET buffer nodes in a
// transaction dump, a definition's FRTEs in the dump of file definitions, and the region-wide request counts
// as the file category's summary record. A walk that meets a damaged chain is made again by storage tags.
#include "dam/fi/src/damfi_int.h"

#include "inf/du/infdu.h"
#include "inf/st/infst.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"

#include <cstring>

namespace {

enum : uint16_t { REC_BEGIN = 2505, REC_FRTE = 2506, REC_SETBUFFER = 2507, REC_TASKFILE = 2508 };
constexpr uint32_t kFRTERecord = DAMFI_FRTE_FIXED + 4; // the fixed fields and the first 4 key bytes

// A write's failure, kept apart from a damaged chain found on the way.
struct Walk {
    uint32_t failed = 0;
    bool damaged = false;
    uint32_t result() const { return failed != 0 ? failed : damaged ? uint32_t(INFDU_EDAMAGED) : 0u; }
};
thread_local Walk *walk = nullptr;
thread_local const RegFI_IEntry *dumped = nullptr;

// An FRTE as record 2506: a block shorter than the record (an ESDS or RRDS FRTE, or a key under 4 bytes) is
// padded with zeros instead of read past its end.
uint32_t writeFRTE(const FRTE *f, uint32_t blockSize) {
    if (blockSize >= kFRTERecord) return InfDU_Write(REC_FRTE, f, kFRTERecord);
    uint8_t copy[kFRTERecord] = {};
    std::memcpy(copy, f, blockSize);
    return InfDU_WriteFrom(REC_FRTE, f, copy, kFRTERecord);
}

// A keyed FRTE's Position holds its own key's address.
bool keyed(const FRTE *f) {
    return f->Position == RegionWord(f->Key);
}

uint32_t taskByChain(int32_t) {
    Walk &w = *walk;
    for (DamFI_TaskFile *tf = damfi::section(damfi::task()).TCAList; tf != nullptr; tf = tf->Next) {
        if (!StoRE_InRegionStorage(tf, sizeof *tf)) w.damaged = true;
        if ((w.failed = InfDU_Write(REC_TASKFILE, tf, sizeof *tf)) != 0) return 0;
        for (DamFI_SetBuffer *n = tf->BrowseSetBuffer.Next; n != nullptr; n = n->Next)
            if ((w.failed = InfDU_Write(REC_SETBUFFER, n, sizeof *n)) != 0) return 0;
    }
    return 0;
}

// The task's records by their tags: each block of file records that the task's server holds gives the
// records in use in it.
uint32_t taskByTag(int32_t) {
    Walk &w = *walk;
    if (damfi::forEachTaskFile(TasTA_TheTCA->AppSrvId, [](const DamFI_TaskFile *tf) -> uint32_t {
            return walk->failed = InfDU_Write(REC_TASKFILE, tf, sizeof *tf);
        }) != 0)
        return 0;
    StoTA_EnumCursor cursor{};
    cursor.Restart = 1;
    while (void *block = StoTA_DoEnumSearch("QMV21SBF", &cursor))
        if ((w.failed = InfDU_Write(REC_SETBUFFER, block, sizeof(DamFI_SetBuffer))) != 0) return 0;
    return 0;
}

uint32_t frtesByChain(int32_t) {
    Walk &w = *walk;
    const bool ksds = dumped->FileOrganisation == DAMFI_ORG_KSDS;
    const uint32_t size = DAMFI_FRTE_FIXED + (ksds ? damfi::info(dumped).KeyLen : 0u);
    for (const FRTE *f = static_cast<const FRTE *>(dumped->FRTEBrowse.get()); f != nullptr; f = f->Next) {
        if (!StoRE_InRegionStorage(f, DAMFI_FRTE_FIXED)) {
            w.damaged = true;
            return 0;
        }
        if ((w.failed = writeFRTE(f, size)) != 0) return 0;
    }
    return 0;
}

uint32_t writeFound(const FRTE *f) {
    return walk->failed = writeFRTE(f, keyed(f) ? kFRTERecord : DAMFI_FRTE_FIXED);
}

// Every FRTE of the region, found by its tag in the FRTE pool and among the region blocks (the chain of one
// file cannot be trusted any more).
uint32_t frtesByTag(int32_t) {
    if (damfi::forEachPooledFRTE(writeFound) != 0) return 0;
    StoRE_EnumCursor cursor{};
    cursor.Start = 1;
    while (void *block = StoRE_DoEnumSearch("QMV21FRT", &cursor))
        if (writeFound(static_cast<const FRTE *>(block)) != 0) return 0;
    return 0;
}

// The two passes: by the chain, then after an exception by storage tags.
uint32_t twoPasses(uint32_t (*byChain)(int32_t), uint32_t (*byTag)(int32_t)) {
    Walk w;
    walk = &w;
    if (SupER_GuardedDump(byChain, 0) == SUPER_DUMP_EXCEPTION && w.failed == 0) {
        w = Walk{};
        if (SupER_GuardedDump(byTag, 0) == SUPER_DUMP_EXCEPTION && w.failed == 0) w.damaged = true;
    }
    walk = nullptr;
    return w.result();
}

} // namespace

KOVA_EXPORT uint32_t DamFI_Dump(int32_t TaskData) {
    if (!TaskData || TasTA_TheTCA == nullptr)
        return QMV_OK; // a system dump takes FRTEs through the file definitions' dump
    if (const uint32_t rc = InfDU_Write(REC_BEGIN, nullptr, 0); rc != 0) return rc;
    return twoPasses(taskByChain, taskByTag);
}

KOVA_EXPORT uint32_t DamFI_RegPrivateDump(const char *, void *IEntry) {
    dumped = static_cast<const RegFI_IEntry *>(IEntry);
    const uint32_t rc = twoPasses(frtesByChain, frtesByTag);
    dumped = nullptr;
    return rc;
}

KOVA_EXPORT uint32_t DamFI_ProduceStats(uint32_t Category, uint32_t Format, const char *, uint32_t Reset) {
    if (Format != INFST_FORMAT_SUMMARY)
        SUPER_ABEND_TASK("Format == INFST_FORMAT_SUMMARY", KOVA_COMP_FI, 2191, "Invalid InfST_Format");
    if (Category != DAMFI_STATCAT_FILE)
        SUPER_ABEND_TASK("(Category == QMV51_FILE_CATEGORY)", KOVA_COMP_FI, 2192, "Invalid category");
    InfST_Record out{};
    out.Title = Category;
    out.ItemCount = DAMFI_STAT_ITEMS;
    DamFI_RCASection &r = damfi::rca();
    SupPR_MutexLockFP(&r.Mutex);
    for (uint32_t i = 0; i < DAMFI_STAT_ITEMS; ++i) {
        StoRE_StatsItem &item = r.RegionStats[i];
        // Servers count without the mutex: a reset takes the value and its zero in one step.
        const uint32_t value = Reset && !item.Keep ? __atomic_exchange_n(&item.Value, 0u, __ATOMIC_RELAXED)
                                                   : __atomic_load_n(&item.Value, __ATOMIC_RELAXED);
        out.Items[i] = {item.Kind, item.Label, value};
    }
    SupPR_MutexUnlockFP(&r.Mutex);
    return InfST_Write(&out);
}
