// Program definitions and the caches: a new definition gets the next cache index (indexes never wrap: at
// 0xFFFF programs run uncached and no index is handed out again); region start numbers the installed ones.
// The user exits that definitions install are not built yet.
#include "reg/dc/regdc.h"
#include "reg/pr/regpr.h"
#include "sup/er/super.h"
#include "tas/pr/src/taspr_int.h"

#include <atomic>

namespace {

uint16_t nextIndex(TasPR_RCA *s) {
    const uint16_t index = s->NextCacheIndex;
    if (index < 0xFFFF) ++s->NextCacheIndex;
    return index;
}

} // namespace

KOVA_EXPORT uint32_t TasPR_RDOAddProgram(const char *, void *IEntry) {
    auto *entry = static_cast<RegPR_IEntry *>(IEntry);
    TasPR_RCA *s = TasPR_Section();
    if (entry == nullptr || s == nullptr || entry->ProgType != TASPR_PROGTYPE_PROGRAM) return QMV_OK;
    if (s->CacheIndexMutex.Serial == 0) return QMV_OK; // before start-up: TasPR_InitDatabase numbers it
    SupPR_MutexLockFP(&s->CacheIndexMutex);
    entry->ProgramNumber = nextIndex(s);
    SupPR_MutexUnlockFP(&s->CacheIndexMutex);
    if (entry->ProgCopyGeneration == 0) entry->ProgCopyGeneration = 1;
    return QMV_OK;
}

KOVA_EXPORT void TasPR_RDODeleteProgram(const char *, void *IEntry) {
    auto *entry = static_cast<RegPR_IEntry *>(IEntry);
    TasPR_ASCache *cache = TasPR_Cache();
    if (entry == nullptr || cache == nullptr) return;
    if (entry->ProgramNumber < cache->SlotCount) {
        TasPR_CacheEntry *e = cache->Slots[entry->ProgramNumber].get();
        if (e != nullptr && e->EntryMethod == TASPR_METHOD_C) {
            TasPR_DeleteCProgram(entry->ProgramNumber);
        } else if (e != nullptr) {
            SupPR_MutexLockFP(&cache->CacheMutex);
            cache->CobolFlushPending = 1;
            SupPR_MutexUnlockFP(&cache->CacheMutex);
        }
    }
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) KOVA_NOT_BUILT("TasPR_RDOPostEvent");
}

KOVA_EXPORT uint16_t TasPR_InitDatabase(void) {
    uint16_t next = 0;
    if (RegDC_StartBrowseRun(REGDC_CLASS_PR) != QMV_OK) return next;
    char key[REGDC_KEY_MAX + 1];
    RegPR_IEntry copy;
    while (RegDC_NextBrowseRun(REGDC_CLASS_PR, key, &copy) == QMV_OK) {
        void *pinned = nullptr;
        if (RegDC_GetPtrRun(REGDC_CLASS_PR, key, &pinned, REGDC_DELTAMODE_CANCEL) != QMV_OK) continue;
        auto *entry = static_cast<RegPR_IEntry *>(pinned);
        if (entry->ProgType == TASPR_PROGTYPE_PROGRAM) {
            entry->ProgramNumber = next;
            if (next < 0xFFFF) ++next;
            entry->ProgCopyGeneration = 1;
        }
        RegDC_DeltaIEntry(REGDC_CLASS_PR, entry, nullptr, REGDC_DELTAMODE_QUICK);
    }
    RegDC_EndBrowseRun(REGDC_CLASS_PR);
    return next;
}

// No user exit is installed until the user exits are built.
KOVA_EXPORT int32_t TasPR_GLUEExitReady(uint32_t) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) KOVA_NOT_BUILT("TasPR_GLUEExitReady");
    return 0;
}
