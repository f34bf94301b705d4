// The program cache of a server: resident C-like programs stay loaded between runs on the C list (least
// recently used first), COBOL programs the COBOL run time holds are recorded on the COBOL list; both are
// reached by the definitions' cache indexes. Also the unload after a run that is not kept, and the task-end
// release of program levels. The cache lives in the region pool; only its own process follows its native
// words. Its lists are changed by the task thread only: the event responder marks entries (under the cache
// mutex) and the task thread removes them at its next run, so no module is unloaded under a look-up.
#include "base/procwords.h"
#include "reg/dc/regdc.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/pr/src/taspr_int.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr uint32_t kMaxSlots = 0xFFFF;

bool cobolLike(int32_t method) {
    return method == TASPR_METHOD_COBOL || method == TASPR_METHOD_ACUCOB;
}

size_t cacheBytes(uint32_t slots) {
    return offsetof(TasPR_ASCache, Slots) + slots * sizeof(RegionPtr<TasPR_CacheEntry>);
}

} // namespace

TasPR_ASCache *taspr::ProcessCache = nullptr;
bool taspr::ProcessCacheMade = false;

// Out of line, so that the look at a made cache (every program run asks) saves no registers.
[[gnu::noinline]] TasPR_ASCache *taspr::makeCache() {
    if (ConCO_RCAptr != nullptr) {
        ProcessCacheMade = true;
        ProcessCache = TasPR_InitASCache(nullptr, 0);
    }
    return ProcessCache;
}

TasPR_ASCache *TasPR_Cache(void) {
    return taspr::processCache();
}

void TasPR_AdoptASCache(TasPR_ASCache *cache) {
    taspr::ProcessCache = cache;
    taspr::ProcessCacheMade = true;
}

KOVA_EXPORT TasPR_ASCache *TasPR_InitASCache(TasPR_ASCache *Old, uint32_t Index) {
    uint32_t size;
    if (Old == nullptr) {
        if (taspr::programCacheSize() == 0 && taspr::cobolCacheOn() == 0) return nullptr;
        size = TasPR_Section()->NextCacheIndex;
    } else {
        size = Index;
    }
    size = size >= kMaxSlots - 10 ? kMaxSlots : size + 10;
    void *block = nullptr;
    if (StoRE_RegionAllocate(uint32_t(cacheBytes(size)), "QMV15CAC", KOVA_COMP_PR, &block) != QMV_OK ||
        block == nullptr)
        return nullptr;
    auto *cache = static_cast<TasPR_ASCache *>(block);
    std::memset(block, 0, cacheBytes(size));
    if (Old != nullptr) {
        std::memcpy(block, Old, cacheBytes(Old->SlotCount));
        std::memset(static_cast<void *>(&cache->CacheMutex), 0, sizeof cache->CacheMutex);
        // The recorded library paths point into the old block: point them at the copy.
        for (TasPR_LibPath &p : cache->MethodLibPath)
            if (p.Set.get() != nullptr) p.Set = p.Path;
    }
    std::memcpy(cache->Tag, "QMV15CAC", 8);
    SupPR_MutexInit(&cache->CacheMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, TasPR_ASCache::CacheMutexSignature);
    cache->SlotCount = uint16_t(size);
    return cache;
}

KOVA_EXPORT uint32_t TasPR_CacheProgram(TasPR_ProgramLevel *Level, int32_t Method, const char *LibraryPath,
                                        TasPR_CacheEntry **Entry) {
    *Entry = nullptr;
    TasPR_ASCache *cache = TasPR_Cache();
    if (cache == nullptr) return QMV_OK;
    const uint16_t slot = Level->CurrentProg.CacheIndex;
    // Indexes never wrap: the last one is never cached.
    if (slot >= kMaxSlots) return QMV_OK;
    const bool cobol = cobolLike(Method);
    const uint32_t bytes = cobol ? sizeof(TasPR_CacheEntry) : sizeof(TasPR_CCacheBlock);
    void *block = nullptr;
    if (StoRE_RegionAllocate(bytes, nullptr, KOVA_COMP_PR, &block) != QMV_OK || block == nullptr) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV015005E, 0, TASPR_NO_STORAGE, 4);
        return TASPR_NO_STORAGE;
    }
    std::memset(block, 0, bytes);
    auto *entry = static_cast<TasPR_CacheEntry *>(block);
    entry->EntryMethod = Method;
    TasPR_LibPath &lib = cache->MethodLibPath[Method];
    if (LibraryPath != nullptr && lib.Set.get() == nullptr) {
        SupOS_CopyText(lib.Path, sizeof lib.Path, LibraryPath);
        lib.Set = lib.Path;
    }
    entry->EntryVersion = Level->CurrentProg.CacheVersion;
    entry->EntryUseCount = 1;
    entry->EntrySlot = slot;
    if (slot >= cache->SlotCount) {
        TasPR_ASCache *grown = TasPR_InitASCache(cache, slot);
        if (grown == nullptr) {
            StoRE_RegionDeallocate(block, 0);
            return QMV_OK;
        }
        SupPR_MutexTerminate(&cache->CacheMutex);
        StoRE_RegionDeallocate(cache, 0);
        taspr::ProcessCache = cache = grown;
    }
    cache->Slots[slot] = entry;
    if (cobol) {
        entry->EntryNext = cache->CobolList.get();
        cache->CobolList = entry;
    } else {
        auto *c = static_cast<TasPR_CCacheBlock *>(block);
        std::memcpy(static_cast<void *>(&c->Level), Level, sizeof *Level);
        std::memcpy(c->Frame, Level->RunFrame.get(), sizeof c->Frame);
        c->Level.RunFrame = reinterpret_cast<TasPR_RunFrame *>(c->Frame);
        entry->EntryLevel = &c->Level;
        if (cache->CListTail.get() != nullptr)
            cache->CListTail->EntryNext = entry;
        else
            cache->CListHead = entry;
        cache->CListTail = entry;
        ++cache->CCount;
    }
    *Entry = entry;
    return QMV_OK;
}

namespace {

// Unlinks entry from the C list; false when it is not there.
bool unlinkC(TasPR_ASCache *cache, TasPR_CacheEntry *entry) {
    TasPR_CacheEntry *prev = nullptr;
    for (TasPR_CacheEntry *e = cache->CListHead.get(); e != nullptr; prev = e, e = e->EntryNext.get()) {
        if (e != entry) continue;
        if (prev != nullptr)
            prev->EntryNext = e->EntryNext.get();
        else
            cache->CListHead = e->EntryNext.get();
        if (cache->CListTail.get() == e) cache->CListTail = prev;
        e->EntryNext = nullptr;
        return true;
    }
    return false;
}

} // namespace

KOVA_EXPORT void TasPR_MoveCCacheEntry(TasPR_CacheEntry *Entry) {
    TasPR_ASCache *cache = TasPR_Cache();
    if (cache == nullptr || !unlinkC(cache, Entry)) return;
    if (cache->CListTail.get() != nullptr)
        cache->CListTail->EntryNext = Entry;
    else
        cache->CListHead = Entry;
    cache->CListTail = Entry;
}

KOVA_EXPORT void TasPR_EmptyCobolCache(void) {
    TasPR_ASCache *cache = TasPR_Cache();
    if (cache == nullptr) return;
    SupPR_MutexLockFP(&cache->CacheMutex);
    for (TasPR_CacheEntry *e = cache->CobolList.get(); e != nullptr;) {
        TasPR_CacheEntry *next = e->EntryNext.get();
        if (e->EntrySlot < cache->SlotCount) cache->Slots[e->EntrySlot] = nullptr;
        StoRE_RegionDeallocate(e, 0);
        e = next;
    }
    cache->CobolFlushPending = 0;
    cache->CobolList = nullptr;
    SupPR_MutexUnlockFP(&cache->CacheMutex);
}

KOVA_EXPORT void TasPR_DeleteCCacheEntry(TasPR_CacheEntry *Entry) {
    TasPR_ASCache *cache = TasPR_Cache();
    if (cache == nullptr) return;
    unlinkC(cache, Entry);
    if (Entry->EntrySlot < cache->SlotCount && cache->Slots[Entry->EntrySlot].get() == Entry)
        cache->Slots[Entry->EntrySlot] = nullptr;
    --cache->CCount;
    StoRE_RegionDeallocate(Entry, 0);
}

KOVA_EXPORT void TasPR_DeleteCProgram(uint16_t Index) {
    TasPR_ASCache *cache = TasPR_Cache();
    if (cache == nullptr || Index >= cache->SlotCount) return;
    TasPR_CacheEntry *entry = cache->Slots[Index].get();
    if (entry == nullptr) return;
    if (entry->EntryUseCount == 0) {
        TasPR_UnloadProgram(entry->EntryLevel.get(), entry->EntryMethod, 0);
        TasPR_DeleteCCacheEntry(entry);
        return;
    }
    SupPR_MutexLockFP(&cache->CacheMutex);
    cache->ReducePending = 1;
    SupPR_MutexUnlockFP(&cache->CacheMutex);
    entry->EntryDeletePending = 1;
}

KOVA_EXPORT int32_t TasPR_ReduceCCache(int32_t Mode) {
    TasPR_ASCache *cache = TasPR_Cache();
    if (cache == nullptr) return 0;
    if (Mode == 0) {
        for (TasPR_CacheEntry *e = cache->CListHead.get(); e != nullptr; e = e->EntryNext.get()) {
            if (e->EntryUseCount != 0) continue;
            TasPR_DeleteCProgram(e->EntrySlot);
            return 1;
        }
        return 0;
    }
    int32_t stillUsed = 0;
    for (TasPR_CacheEntry *e = cache->CListHead.get(); e != nullptr;) {
        TasPR_CacheEntry *next = e->EntryNext.get();
        if (e->EntryDeletePending != 0) {
            if (e->EntryUseCount == 0)
                TasPR_DeleteCProgram(e->EntrySlot);
            else
                stillUsed = 1;
        }
        e = next;
    }
    return stillUsed;
}

KOVA_EXPORT void TasPR_UnloadProgram(TasPR_ProgramLevel *Level, int32_t Method, int32_t ProgramCheck) {
    const bool leakLogged = TasPR_LeakUnloadLogged(Method) != 0;
    const int32_t leakBefore = leakLogged ? TasPR_LeakFigure() : 0;
    TasPR_LanguageMethods *methods = TasPR_LangTable(Method);
    if (methods == nullptr || methods->Unload(Level, ProgramCheck) == TASPR_RELOAD) {
        if (taspr::LangHandle[Method] != nullptr) TasPR_Unload(taspr::LangHandle[Method], Method);
        taspr::LangHandle[Method] = nullptr;
        taspr::LangTable[Method] = nullptr;
        TasPR_ASCache *cache = taspr::ProcessCache;
        // No COBOL run time runs on this platform, so emptying the list is all its clean-up.
        if (Method == TASPR_METHOD_COBOL && cache != nullptr && cache->CobolList.get() != nullptr)
            TasPR_EmptyCobolCache();
    }
    Level->EntryPoint.set(nullptr);
    for (TasPR_Native<void> &w : Level->LangData)
        w.set(nullptr);
    if (leakLogged) TasPR_LeakUnload(Method, leakBefore, TasPR_LeakFigure());
}

KOVA_EXPORT void TasPR_FreeASCache(void) {
    TasPR_ASCache *cache = taspr::ProcessCache;
    if (cache != nullptr) {
        for (TasPR_CacheEntry *e = cache->CobolList.get(); e != nullptr;) {
            TasPR_CacheEntry *next = e->EntryNext.get();
            StoRE_RegionDeallocate(e, 0);
            e = next;
        }
        for (TasPR_CacheEntry *e = cache->CListHead.get(); e != nullptr;) {
            TasPR_CacheEntry *next = e->EntryNext.get();
            TasPR_UnloadProgram(e->EntryLevel.get(), e->EntryMethod, 0);
            StoRE_RegionDeallocate(e, 0);
            e = next;
        }
        SupPR_MutexTerminate(&cache->CacheMutex);
        StoRE_RegionDeallocate(cache, 0);
    }
    taspr::ProcessCache = nullptr;
    taspr::ProcessCacheMade = false;
    TasPR_GLUETerminate();
}

KOVA_EXPORT void TasPR_CleanUp(uint32_t Flag) {
    taspr::releaseSpareLevel();
    TCA *tca = TasTA_MyTCA();
    if (Flag != 0) {
        TasPR_EndLinkUses(&tca->Task);
        return;
    }
    TCA_TasPR &t = tca->Task.TasPR;
    TasPR_ProgramLevel *level = t.CurrentLevel.get();
    const uint32_t expected = t.LevelCount;
    bool inconsistent = false;
    if (RegDC_UseControl_t *remote = t.RemoteUsePtr.get()) {
        t.RemoteUsePtr = nullptr;
        if (RegDC_EndUseRun(remote) == QMV_OK) {
            if (level != nullptr) level->CurrentProg.UsePtr = nullptr;
        } else {
            inconsistent = true;
        }
    }
    if (level != nullptr) {
        taspr::clearTaskWords(tca);
    }
    uint32_t count = 0;
    while (level != nullptr) {
        if (std::memcmp(level->EyeCatcher, "QMV15PCI", 8) != 0) {
            inconsistent = true;
            break;
        }
        ++count;
        TasPR_ProgramLevel *previous = level->Previous.get();
        bool failed = false;
        for (TasPR_ProgInfo *p : {&level->CurrentProg, &level->NextProg}) {
            if (RegDC_UseControl_t *use = p->UsePtr.get()) {
                if (RegDC_EndUseRun(use) != QMV_OK) failed = true;
                p->UsePtr = nullptr;
            }
        }
        if (failed) {
            inconsistent = true;
            break;
        }
        // After the uses above: a level's use may be the one its caller's cell keeps.
        RegDC_CleanUpCell(taspr::linkUseOf(level));
        level->EyeCatcher[0] = '\0';
        StoRE_QCFreeCellCached(TasPR_Section()->LevelPool.get(), nullptr, nullptr, level);
        level = previous;
    }
    if (count != expected || inconsistent) SupER_Log(SUPER_CONSOLE, kova::msg::QMV015009W, 0);
}
