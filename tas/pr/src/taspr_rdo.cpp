// Program definitions and the caches: a new definition gets the next cache index (indexes never wrap: at
// 0xFFFF programs run uncached and no index is handed out again) and may install a user exit; region start
// numbers the installed ones. A deleted definition leaves this server's cache at once and every other
// server's through event 9 with a change block that the last receiver frees. A receiver's event responder
// only notes the index: its task thread drops the entry before its next program run, so no module is
// unloaded under a look-up.
#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/dc/regdc.h"
#include "reg/pr/regpr.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_event.h"
#include "tas/pr/src/taspr_int.h"
#include "tas/ta/tasta_event.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <atomic>
#include <memory>
#include <new>
#include <mutex>
#include <vector>

namespace {

uint16_t nextIndex(TasPR_RCA *s) {
    const uint16_t index = s->NextCacheIndex;
    if (index < 0xFFFF) ++s->NextCacheIndex;
    return index;
}

// Cache indexes of deleted definitions that this process's event responder received, for the task thread.
std::mutex gPendingMutex;
std::vector<uint16_t> gPending;
std::atomic<bool> gAnyPending{false}; // keeps the mutex off every program run

// Drops the cache entry of index on the task thread: a C entry is deleted (marked while in use), any other
// entry asks for the COBOL list to be emptied.
void dropEntry(TasPR_ASCache *cache, uint16_t index) {
    if (index >= cache->SlotCount) return;
    TasPR_CacheEntry *e = cache->Slots[index].get();
    if (e == nullptr) return;
    if (e->EntryMethod == TASPR_METHOD_C) {
        TasPR_DeleteCProgram(index);
    } else {
        SupPR_MutexLockFP(&cache->CacheMutex);
        cache->CobolFlushPending = 1;
        SupPR_MutexUnlockFP(&cache->CacheMutex);
    }
}

// Counts a receiver off the change block; the one that brings it to 0 ends the block.
void handled(TasPR_RDOChange *change, const char *key) {
    SupPR_MutexLockFP(&change->RDOMutex);
    const uint16_t left = --change->RDOPending;
    SupPR_MutexUnlockFP(&change->RDOMutex);
    if (left != 0) return;
    SupPR_MutexTerminate(&change->RDOMutex);
    if (StoRE_RegionDeallocate(change, 0) != QMV_OK) SupER_Log(SUPER_CONSOLE, kova::msg::QMV015036E, 0, key);
}

} // namespace

namespace taspr {

void applyPendingDeletes(TasPR_ASCache *cache) {
    if (!gAnyPending.load(std::memory_order_acquire)) return;
    std::vector<uint16_t> pending;
    {
        std::lock_guard<std::mutex> hold(gPendingMutex);
        pending.swap(gPending);
        gAnyPending.store(false, std::memory_order_relaxed);
    }
    if (cache != nullptr)
        for (uint16_t index : pending)
            dropEntry(cache, index);
}

std::vector<uint16_t> pendingDeletes() {
    std::lock_guard<std::mutex> hold(gPendingMutex);
    return gPending;
}

} // namespace taspr

KOVA_EXPORT uint32_t TasPR_RDOAddProgram(const char *, void *IEntry) {
    auto *entry = static_cast<RegPR_IEntry *>(IEntry);
    TasPR_RCA *s = TasPR_Section();
    if (entry == nullptr || s == nullptr || entry->ProgType != TASPR_PROGTYPE_PROGRAM) return QMV_OK;
    if (s->CacheIndexMutex.Serial == 0) return QMV_OK; // before start-up: TasPR_InitDatabase numbers it
    SupPR_MutexLockFP(&s->CacheIndexMutex);
    entry->ProgramNumber = nextIndex(s);
    SupPR_MutexUnlockFP(&s->CacheIndexMutex);
    if (entry->ProgCopyGeneration == 0) entry->ProgCopyGeneration = 1;
    TasPR_GLUEInstall(entry);
    return QMV_OK;
}

KOVA_EXPORT void TasPR_RDODeleteProgram(const char *Key, void *IEntry) {
    auto *entry = static_cast<RegPR_IEntry *>(IEntry);
    if (entry == nullptr) return;
    TasPR_GLUEUnInstall(entry);
    TasPR_ASCache *cache = TasPR_Cache();
    if (cache == nullptr) return; // a region that caches nothing: no server has an entry to drop
    dropEntry(cache, entry->ProgramNumber);
    TasPR_RDOPostEvent(0, Key, entry);
}

KOVA_EXPORT void TasPR_RDOPostEvent(int32_t Kind, const char *Key, void *IEntry) {
    const char *key = Key == nullptr ? "" : Key;
    const uint32_t most = taspr::maxServer();
    // The list is the process's own: a delete made outside a task (start-up, a tool) posts too.
    std::unique_ptr<int32_t[]> list(new (std::nothrow) int32_t[most == 0 ? 1 : most]);
    if (list == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV015036E, 0, key);
        return;
    }
    int32_t *ids = list.get();
    uint32_t count = 0;
    const TCA *self = TasTA_MyTCA();
    TCA *cursor = nullptr;
    while (TCA *t = TasTA_NextTCA(&cursor)) {
        if (t == self || t->ProcessType != SUPPR_PROCESSTYPE_APPSERV) continue;
        if (count == most) {
            // More servers than the region allows: the chain is damaged or changing; the rest miss it.
            SupPR_MutexUnlockFP(&ConCO_RCAptr->TaskMutex);
            break;
        }
        ids[count++] = t->AppSrvId;
    }
    void *block = nullptr;
    if (count != 0 &&
        (StoRE_RegionAllocate(sizeof(TasPR_RDOChange), "QMV15RDO", KOVA_COMP_PR, &block) != QMV_OK ||
         block == nullptr)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV015036E, 0, key);
        block = nullptr;
    }
    if (block != nullptr) {
        auto *change = static_cast<TasPR_RDOChange *>(block);
        std::memset(block, 0, sizeof *change);
        change->RDOType = uint32_t(Kind);
        change->RDOCacheIndex = static_cast<RegPR_IEntry *>(IEntry)->ProgramNumber;
        SupPR_MutexInit(&change->RDOMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, TasPR_RDOChange::RDOMutexSignature);
        change->RDOPending = uint16_t(count);
        for (uint32_t i = 0; i < count; ++i) {
            if (SupPR_PostEvent(ids[i], SUPPR_PROCESSTYPE_APPSERV, TASPR_EVENT_RDO, RegionWord(change)) == 0)
                continue;
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV015036E, 0, key);
            handled(change, key);
        }
    }
}

KOVA_EXPORT void TasPR_RDOReceiveEvent(uint32_t Block, uint32_t) {
    auto *change = reinterpret_cast<TasPR_RDOChange *>(uintptr_t(Block));
    if (change == nullptr)
        SUPER_ABEND_TASK("change != nullptr", KOVA_COMP_PR, TASPR_MSN_RDO, "RDO Receive event with no args");
    if (change->RDOType != 0)
        SUPER_ABEND_TASK("change->RDOType == 0", KOVA_COMP_PR, TASPR_MSN_RDO, "Bad RDOType %d",
                         int(change->RDOType));
    {
        std::lock_guard<std::mutex> hold(gPendingMutex);
        gPending.push_back(change->RDOCacheIndex);
        gAnyPending.store(true, std::memory_order_release);
    }
    handled(change, "");
}

KOVA_EXPORT uint16_t TasPR_InitDatabase(void) {
    uint16_t next = 0;
    if (RegDC_StartBrowseRun(REGDC_CLASS_PR) != QMV_OK)
        SUPER_ABEND_TASK("RegDC_StartBrowseRun(REGDC_CLASS_PR) == QMV_OK", KOVA_COMP_PR, TASPR_MSN_ASSERT,
                         "Could not start RegPR browse %d", 0);
    TasPR_GLUEInit();
    char key[REGDC_KEY_MAX + 1];
    RegPR_IEntry copy;
    while (RegDC_NextBrowseRun(REGDC_CLASS_PR, key, &copy) == QMV_OK) {
        void *pinned = nullptr;
        if (RegDC_GetPtrRun(REGDC_CLASS_PR, key, &pinned, REGDC_DELTAMODE_CANCEL) != QMV_OK)
            SUPER_ABEND_TASK(
                "RegDC_GetPtrRun(REGDC_CLASS_PR, key, &pinned, REGDC_DELTAMODE_CANCEL) == QMV_OK",
                KOVA_COMP_PR, TASPR_MSN_ASSERT,
                "Could not get program (%s) that should be defined in the database", key);
        auto *entry = static_cast<RegPR_IEntry *>(pinned);
        if (entry->ProgType == TASPR_PROGTYPE_PROGRAM) {
            entry->ProgramNumber = next;
            if (next < 0xFFFF) ++next;
            entry->ProgCopyGeneration = 1;
            TasPR_GLUEInstall(entry);
        }
        if (RegDC_DeltaIEntry(REGDC_CLASS_PR, entry, nullptr, REGDC_DELTAMODE_QUICK) != QMV_OK)
            SUPER_ABEND_TASK(
                "RegDC_DeltaIEntry(REGDC_CLASS_PR, entry, nullptr, REGDC_DELTAMODE_QUICK) == QMV_OK",
                KOVA_COMP_PR, TASPR_MSN_ASSERT, "Could not delta program (%s)", key);
    }
    if (RegDC_EndBrowseRun(REGDC_CLASS_PR) != QMV_OK)
        SUPER_ABEND_TASK("RegDC_EndBrowseRun(REGDC_CLASS_PR) == QMV_OK", KOVA_COMP_PR, TASPR_MSN_ASSERT,
                         "Could not end RegPR browse %d", 0);
    TasPR_GLUECopy();
    return next;
}
