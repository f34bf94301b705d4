// Program control in the region's dumps and statistics: the section of the region control area (system
// dump), the process's and the task's program-control words with every program level and the program cache
// (transaction dump), and the summary producer of the program-load count. The walks take no lock: a level
// outside region storage sends the walk to a search of the region by eye-catcher, and the dumps' exception
// guard survives blocks that change under them.
#include "tas/pr/taspr.h"
#include "tas/pr/src/taspr_int.h"

#include "inf/du/infdu.h"
#include "inf/st/infst.h"
#include "base/procwords.h"
#include "pin/ca/pinca.h"
#include "platform/dce/dce.h"
#include "reg/te/regte.h"
#include "sto/ma/stoma.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

#include <atomic>
#include <cstring>
#include <pthread.h>

namespace {

enum : uint16_t {
    REC_SECTION = 2361,
    REC_TASK_WORDS = 2362,
    REC_LEVEL = 2363,
    REC_LANGDATA_2 = 2364,
    REC_LANGDATA_1 = 2365,
    REC_TRAN_END = 2366,
    REC_TRAN_START = 2367,
    REC_SYSTEM_END = 2368,
    REC_SYSTEM_START = 2369,
    REC_BY_SIGNATURE = 2370,
    REC_PROCESS_WORDS = 2372,
    REC_TERMINAL_COMMAREA = 2373,
    REC_CURRENT_COMMAREA = 2374,
    REC_NEXT_COMMAREA = 2375,
    REC_CACHE = 2376,
    REC_COBOL_LIST = 2377,
    REC_C_LIST = 2378,
    REC_COBOL_ENTRY = 2379,
    REC_C_ENTRY = 2380,
};

// A storage range of this size or more goes out in pieces of at most kPiece bytes.
constexpr uint64_t kWholeBelow = 65521;
constexpr uint64_t kPiece = 32768;

// The process's program-control words as record 2372 carries them, in the order the record gives.
struct ProcessWords {
    void *LangHandle[TASPR_METHODS];
    TasPR_LanguageMethods *LangTable[TASPR_METHODS];
    int32_t SavedStdIO[3];
    TasPR_ASCache *Cache;
    TasPR_ExitProcessTable Exits;
};

uint32_t writeRange(uint16_t id, const void *start, uint64_t bytes) {
    if (bytes < kWholeBelow) return InfDU_Write(id, start, uint32_t(bytes));
    for (uint64_t done = 0; done < bytes; done += kPiece) {
        const uint64_t n = bytes - done < kPiece ? bytes - done : kPiece;
        if (uint32_t rc = InfDU_Write(id, static_cast<const uint8_t *>(start) + done, uint32_t(n)); rc != 0)
            return rc;
    }
    return 0;
}

uint32_t walkSystem(int32_t) {
    return InfDU_Write(REC_SECTION, TasPR_Section(), sizeof(TasPR_RCA));
}

uint32_t processWords() {
    ProcessWords w{};
    for (int32_t m = 0; m < TASPR_METHODS; ++m) {
        w.LangHandle[m] = taspr::LangHandle[m];
        w.LangTable[m] = taspr::LangTable[m];
    }
    for (int i = 0; i < 3; ++i)
        w.SavedStdIO[i] = taspr::SavedStdIO[i];
    w.Cache = taspr::madeCache();
    if (TCA *tca = TasTA_MyTCA()) std::memcpy(&w.Exits, tca->Perm.TasPR_TCAPerm, sizeof w.Exits);
    return InfDU_Write(REC_PROCESS_WORDS, &w, sizeof w);
}

uint32_t dumpIfLevel(void *cell, void *) {
    auto *level = static_cast<TasPR_ProgramLevel *>(cell);
    return std::memcmp(level->EyeCatcher, "QMV15PCI", 8) == 0 ? TasPR_PCIDump(level) : 0;
}

// Every level block of the region, found by its eye-catcher; a walk of its own after a bad level chain.
uint32_t walkBySignature(int32_t) {
    return TasPR_DumpBySig();
}

// 0, or the first failing write's code.
uint32_t walkTask(int32_t) {
    if (uint32_t rc = processWords(); rc != 0) return rc;
    if (uint32_t rc = InfDU_Write(REC_TASK_WORDS, TasPR_Task(), sizeof(TCA_TasPR)); rc != 0) return rc;
    uint32_t rc = 0;
    for (TasPR_ProgramLevel *level = TasPR_Task()->CurrentLevel.get(); level != nullptr;
         level = level->Previous.get()) {
        if (StoRE_InRegionStorage(level, sizeof *level) == 0) {
            rc = TasPR_DumpBySig();
            break;
        }
        if ((rc = TasPR_PCIDump(level)) != 0) break;
    }
    // The cache is dumped whatever became of the level walk, and its result is the one reported.
    if (TasPR_ASCache *cache = taspr::madeCache()) rc = TasPR_CacheDump(cache);
    return rc;
}

} // namespace

KOVA_EXPORT uint32_t TasPR_PCIDump(TasPR_ProgramLevel *level) {
    if (uint32_t rc = InfDU_Write(REC_LEVEL, level, sizeof *level); rc != 0) return rc;
    const TasPR_ProgInfo *progs[2] = {&level->CurrentProg, &level->NextProg};
    const uint16_t ids[2] = {REC_CURRENT_COMMAREA, REC_NEXT_COMMAREA};
    for (int i = 0; i < 2; ++i)
        if (const void *area = progs[i]->CommArea.get())
            if (uint32_t rc = InfDU_Write(ids[i], area, uint32_t(progs[i]->CommAreaLen)); rc != 0) return rc;
    const uint16_t ranges[2] = {REC_LANGDATA_1, REC_LANGDATA_2};
    for (int i = 0; i < 2; ++i)
        if (const void *start = level->LangData[2 * i].get())
            if (uint32_t rc = writeRange(ranges[i], start,
                                         reinterpret_cast<uintptr_t>(level->LangData[2 * i + 1].get()));
                rc != 0)
                return rc;
    return PinCA_DumpVariables(level->RunFrame.get());
}

KOVA_EXPORT uint32_t TasPR_DumpBySig(void) {
    if (uint32_t rc = InfDU_Write(REC_BY_SIGNATURE, nullptr, 0); rc != 0) return rc;
    StoRE_EnumCursor cursor{};
    cursor.Start = 1;
    while (void *block = StoRE_DoEnumSearch("QMV15PCI", &cursor))
        if (uint32_t rc = TasPR_PCIDump(static_cast<TasPR_ProgramLevel *>(block)); rc != 0) return rc;
    // Level blocks are cells of the level pool, not blocks of their own: its cells are searched too.
    TasPR_RCA *section = TasPR_Section();
    return section != nullptr ? StoRE_QCForEachCell(section->LevelPool.get(), dumpIfLevel, nullptr) : 0;
}

KOVA_EXPORT uint32_t TasPR_CacheDump(TasPR_ASCache *cache) {
    const uint32_t length =
        uint32_t(offsetof(TasPR_ASCache, Slots) + cache->SlotCount * sizeof(RegionPtr<TasPR_CacheEntry>));
    if (uint32_t rc = InfDU_Write(REC_CACHE, cache, length); rc != 0) return rc;
    if (cache->CobolList) {
        if (uint32_t rc = InfDU_Write(REC_COBOL_LIST, nullptr, 0); rc != 0) return rc;
        for (TasPR_CacheEntry *e = cache->CobolList.get(); e != nullptr; e = e->EntryNext.get())
            if (uint32_t rc = InfDU_Write(REC_COBOL_ENTRY, e, sizeof *e); rc != 0) return rc;
    }
    if (cache->CListHead) {
        if (uint32_t rc = InfDU_Write(REC_C_LIST, nullptr, 0); rc != 0) return rc;
        for (TasPR_CacheEntry *e = cache->CListHead.get(); e != nullptr; e = e->EntryNext.get())
            if (uint32_t rc = InfDU_Write(REC_C_ENTRY, e, sizeof(TasPR_CCacheBlock)); rc != 0) return rc;
    }
    return 0;
}

KOVA_EXPORT uint32_t TasPR_Dump(int32_t scope) {
    if (scope != 0 && scope != 1) return 0;
    if (uint32_t rc = InfDU_Write(scope == 0 ? REC_SYSTEM_START : REC_TRAN_START, nullptr, 0); rc != 0)
        return rc;
    uint32_t rc = SupER_GuardedDump(scope == 0 ? walkSystem : walkTask, scope);
    bool interrupted = false;
    if (rc == SUPER_DUMP_EXCEPTION) {
        // The walk is not tried again: what can still be found by eye-catcher is dumped instead.
        rc = SupER_GuardedDump(walkBySignature, 0);
        interrupted = rc == SUPER_DUMP_EXCEPTION;
        if (interrupted) rc = 0;
    }
    if (rc != 0) return rc;
    InfDU_Write(scope == 0 ? REC_SYSTEM_END : REC_TRAN_END, nullptr, 0);
    return interrupted ? uint32_t(INFDU_EDAMAGED) : 0u;
}

// clang-format off
KOVA_EXPORT uint32_t TasPR_RegPrivateDump(const char *, void *Entry, int32_t Scope) {
    if (Scope != 0 && Scope != 1) return 0;
    TCA *tca = TasTA_MyTCA();
    tca->Task.DumpInProgress = 1;
    volatile uint32_t rc = 0;
    // The entry is another process's as much as ours: the area may be gone while it is read.
    TRY
        const auto *te = static_cast<const RegTE_IEntry *>(Entry);
        const void *area = te->NextCommArea.get();
        const uint32_t length = te->NextCommAreaLen;
        if (area != nullptr && length != 0) {
            PoolHandle *own = tca->Perm.StoTA.GetmainPoolHandle.get();
            if (StoRE_InRegionStorage(area, length) != 0 ||
                (Scope == 1 && own != nullptr && StoMA_ChkAddr(area, length, own) != 0))
                rc = InfDU_Write(REC_TERMINAL_COMMAREA, area, length);
            else if (Scope == 1)
                rc = TASPR_DUMP_UNREADABLE;
        }
    CATCH_ALL
        if (tca->Task.TCA_ForcePurge != 0 && exc_matches(THIS_CATCH, &pthread_cancel_e)) pthread_exit(nullptr);
        rc = TASPR_DUMP_UNREADABLE;
    ENDTRY
    tca->Task.DumpInProgress = 0;
    return rc;
}
// clang-format on

KOVA_EXPORT uint32_t TasPR_ProduceStats(uint32_t Category, uint32_t Format, uint32_t word, uint32_t Type) {
    (void)word; // traced only
    if (Format != INFST_FORMAT_SUMMARY || Category != INFST_STATCAT_PROG)
        SUPER_ABEND_TASK("((Format == INFST_FORMAT_SUMMARY) && (Category == INFST_STATCAT_PROG))",
                         KOVA_COMP_PR, TASPR_MSN_ASSERT, "Not Program Summary statistics");
    if (Type != INFST_OUTPUTTYPE_REQUESTED && Type != INFST_OUTPUTTYPE_INTERVAL)
        SUPER_ABEND_TASK("!(Type != INFST_OUTPUTTYPE_REQUESTED && Type != INFST_OUTPUTTYPE_INTERVAL)",
                         KOVA_COMP_PR, TASPR_MSN_ASSERT, "StatType = [%d]", int(Type));
    TasPR_RCA *s = TasPR_Section();
    InfST_Record out{};
    out.Title = Category;
    out.ItemCount = 1;
    SupPR_MutexLockFP(&s->SectionMutex);
    // Loads count by atomic steps outside the mutex: the reset takes the value it reports in the same step,
    // so no load between the report and the reset is lost.
    std::atomic_ref<uint32_t> value(s->LoadStats.Value);
    const bool reset = Type == INFST_OUTPUTTYPE_INTERVAL && s->LoadStats.Keep == 0;
    out.Items[0] = {s->LoadStats.Kind, s->LoadStats.Label, reset ? value.exchange(0) : value.load()};
    SupPR_MutexUnlockFP(&s->SectionMutex);
    return InfST_Write(&out) == 0 ? 0u : TASPR_STATS_NOT_WRITTEN;
}
