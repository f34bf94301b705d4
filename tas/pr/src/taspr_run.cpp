// Running a program level's program: take it from the server's cache or have its language library load it
// (loading the library first when the process has none yet), admit it to the cache, call it, and unload it
// afterwards unless the cache keeps it.
#include "pin/ca/pinca.h"
#include "reg/pr/regpr.h"
#include "inf/ev/infev.h"
#include "inf/ev/infev_task.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_names.h"
#include "tas/pr/src/taspr_int.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

bool cobolLike(int32_t method) {
    return method == TASPR_METHOD_COBOL || method == TASPR_METHOD_ACUCOB;
}

// Loads the language library of method; QMV_OK, or QMV_ABEND (the method 0 library halts the region).
uint32_t loadLibrary(int32_t method, const char *libraryPath) {
    void *handle = nullptr, *entry = nullptr;
    if (TasPR_Load(libraryPath, "PinCA_InitLang", &handle, &entry, -1) != 0 || entry == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV015035E, 0, libraryPath);
        if (method == TASPR_METHOD_C)
            SUPER_FAIL("method != TASPR_METHOD_C", KOVA_COMP_PR, TASPR_MSN_LANG, "U1517", SUPER_HALT_REGION,
                       "Cannot load language method \"%s\"", libraryPath);
        taspr::storeAbend("A15A");
        return QMV_ABEND;
    }
    TasPR_LanguageMethods *table = nullptr;
    if (reinterpret_cast<TasPR_InitLangFn>(entry)(&table) != 0 || table == nullptr) return QMV_ABEND;
    taspr::LangHandle[method] = handle;
    taspr::LangTable[method] = table;
    return QMV_OK;
}

// EIBRESP 52 marks a program that was not started, which the LINK body turns into PGMIDERR once the level
// has ended; the level ends with a condition.
void notStarted() {
    uint8_t *eib = taspr::eib();
    const uint32_t resp = 52;
    if (eib != nullptr) std::memcpy(eib + KOVA_EIB_RESP, &resp, 4);
    TasPR_Task()->AbendState = TASPR_ABENDSTATE_CONDITION;
}

} // namespace

KOVA_EXPORT uint32_t TasPR_RunProgram(TasPR_ProgramLevel *Level) {
    TasPR_ProgInfo &prog = Level->CurrentProg;
    // The level's path is the one its check read with the rest of the description, in one whole form of a
    // definition that may change in place; a description handed in without a path takes the used
    // definition's. A cached program's run reads it in place, a load resolves a copy (each buffer is written
    // before it is read: no zero fill on every run).
    if (prog.PathName[0] == '\0')
        if (void *def = taspr::useEntry(prog.UsePtr.get()))
            SupOS_CopyText(prog.PathName, sizeof prog.PathName, static_cast<RegPR_IEntry *>(def)->PathName);
    char *path = prog.PathName;
    char loadPath[sizeof prog.PathName];
    TasPR_ASCache *cache = taspr::processCache();
    TasPR_CacheEntry *entry = nullptr;
    taspr::applyPendingDeletes(cache);
    if (cache != nullptr) {
        if (cache->ReducePending != 0) {
            const int32_t pending = TasPR_ReduceCCache(1);
            SupPR_MutexLockFP(&cache->CacheMutex);
            cache->ReducePending = uint32_t(pending);
            SupPR_MutexUnlockFP(&cache->CacheMutex);
        }
        cache = taspr::processCache();
        if (prog.CacheIndex < cache->SlotCount) entry = cache->Slots[prog.CacheIndex].get();
    }
    bool useCached = false, flushCobol = false, cTracked = false, cobolTracked = false;
    if (entry != nullptr && !cobolLike(entry->EntryMethod)) {
        useCached = true;
        if (entry->EntryVersion < prog.CacheVersion || prog.Resident == 0 || entry->EntryDeletePending != 0) {
            const uint16_t slot = entry->EntrySlot;
            TasPR_DeleteCProgram(slot);
            entry = cache->Slots[slot].get();
            useCached = entry != nullptr;
        }
        if (useCached && cache->CListTail.get() != entry) TasPR_MoveCCacheEntry(entry);
    } else if (entry != nullptr) {
        if (entry->EntryVersion < prog.CacheVersion || cache->CobolFlushPending != 0) {
            flushCobol = true;
            for (TasPR_CacheEntry *e = cache->CobolList.get(); e != nullptr; e = e->EntryNext.get()) {
                if (e->EntryUseCount == 0) continue;
                flushCobol = false;
                SupPR_MutexLockFP(&cache->CacheMutex);
                cache->CobolFlushPending = 1;
                SupPR_MutexUnlockFP(&cache->CacheMutex);
                break;
            }
        }
        if (!flushCobol) useCached = true;
    }
    int32_t method;
    char libraryPath[256];
    libraryPath[0] = '\0';
    if (useCached) {
        method = entry->EntryMethod;
        if (cobolLike(method))
            cobolTracked = true;
        else
            cTracked = true;
        if (method == TASPR_METHOD_ACUCOB) PinCA_GetMethod(path, libraryPath);
        // A cached program of a loaded C-like library is called at once: only a load needs the library's
        // path.
        if (cobolLike(method) || taspr::LangTable[method] == nullptr)
            SupOS_CopyText(libraryPath, sizeof libraryPath, cache->MethodLibPath[method].Path);
        ++entry->EntryUseCount;
    } else {
        std::memcpy(loadPath, prog.PathName, sizeof loadPath);
        path = loadPath;
        char defined[sizeof loadPath];
        std::memcpy(defined, path, sizeof defined);
        method = PinCA_GetMethod(path, libraryPath);
        if (method < 0) {
            notStarted();
            taspr::storeAbend("APCT");
            // A file that is not there has no language to know: the operator is told which file to put where,
            // on the console too, where a failed start's cause is looked for. The resolution leaves the last
            // place it tried, so the file is looked for again as it is named.
            std::memcpy(path, defined, sizeof defined);
            if (PinCA_FindProgFile(path) != 0)
                SupER_Log(SUPER_CSMT, kova::msg::QMV015022E, 0, path);
            else
                SupER_Log(SUPER_CONSOLE | SUPER_CSMT, kova::msg::QMV015060E, 1, defined,
                          SupPR_GetNames(SUPPR_NAME_REGION_BIN));
            return QMV_CONDITION;
        }
        if (cache != nullptr) {
            if (cobolLike(method))
                cobolTracked = taspr::cobolCacheOn() != 0;
            else if (method != TASPR_METHOD_CBMFNT)
                cTracked = taspr::programCacheSize() != 0;
        }
    }
    if (path != prog.PathName) SupOS_CopyText(prog.PathName, sizeof prog.PathName, path);
    TasPR_LanguageMethods *methods = taspr::LangTable[method];
    prog.LoadKind = 10;
    uint32_t rc = 0;
    bool retried = false;
    int32_t loadBefore = 0, loadAfter = 0; // the leak figures around this run's load; 0 when not loaded
    for (;;) {
        if (methods == nullptr || flushCobol) {
            if (taspr::LangHandle[method] != nullptr) {
                if (flushCobol && cobolLike(method) && taspr::LangTable[method] != nullptr)
                    taspr::LangTable[method]->Flush();
                if (cache != nullptr && cache->CobolList.get() != nullptr) {
                    TasPR_EmptyCobolCache();
                    flushCobol = false;
                    useCached = false;
                }
            }
            if (taspr::LangHandle[method] == nullptr) {
                const uint32_t loaded = loadLibrary(method, libraryPath);
                if (loaded != QMV_OK) return loaded;
            }
            methods = taspr::LangTable[method];
        }
        if (useCached && !cobolLike(method)) {
            const TasPR_ProgramLevel *copy = entry->EntryLevel.get();
            TasPR_RunFrame *frame = Level->RunFrame.get();
            const TasPR_RunFrame *saved = copy->RunFrame.get();
            if (method == TASPR_METHOD_C || method == TASPR_METHOD_CPP)
                frame->MethodWordC = saved->MethodWordC;
            if (method == TASPR_METHOD_XELMCOB) frame->MethodWordB = saved->MethodWordB;
            if (method == TASPR_METHOD_XELMCOB || method == TASPR_METHOD_XELMPLI)
                frame->MethodWordA = saved->MethodWordA;
            Level->EntryPoint = copy->EntryPoint;
            std::memcpy(Level->LangData, copy->LangData, sizeof Level->LangData);
            rc = 0;
            break;
        }
        for (TasPR_Native<void> &w : Level->LangData)
            w.set(nullptr);
        const bool measured = taspr::Leak.LeakEnabled != 0;
        if (measured) loadBefore = TasPR_LeakFigure();
        TCA_Task *monitored = InfEV_TaskIfMonitored();
        InfEV_Timer *loadClock =
            monitored != nullptr ? InfEV_FieldTimer(monitored, INFEV_F_LOAD_CLOCK) : nullptr;
        if (loadClock != nullptr) InfEV_StartClock(monitored, loadClock);
        rc = methods->Load(Level, path);
        if (loadClock != nullptr) InfEV_StopClock(monitored, loadClock);
        if (measured) loadAfter = TasPR_LeakFigure();
        if (rc != TASPR_RELOAD) break;
        // The library asks to be initialised again: a recorded one unloads and initialises once more; a
        // second request is a load failure.
        if (retried) {
            taspr::storeAbend("A15A");
            return QMV_ABEND;
        }
        retried = true;
        if (taspr::LangHandle[method] != nullptr) TasPR_Unload(taspr::LangHandle[method], method);
        taspr::LangHandle[method] = nullptr;
        taspr::LangTable[method] = nullptr;
        methods = nullptr;
    }
    if (rc != 0) {
        // A program its library cannot load was not started either (the LINK answers PGMIDERR), unless the
        // library abended the task.
        if (rc != QMV_ABEND) notStarted();
        return rc;
    }
    if (!useCached) {
        bool admit = false;
        if (cobolTracked) admit = method == TASPR_METHOD_COBOL || prog.Resident == 1;
        if (cTracked && prog.Resident == 1) {
            admit = cache->CCount < taspr::programCacheSize() || TasPR_ReduceCCache(0) != 0;
        } else if (cTracked) {
            cTracked = false;
        }
        if (admit) {
            TasPR_CacheEntry *made = nullptr;
            TasPR_CacheProgram(Level, method, libraryPath, &made);
            if (made != nullptr) {
                entry = made;
                useCached = true;
            } else if (cTracked) {
                cTracked = false; // not kept: unloaded after the run like any other
            }
        } else if (cTracked) {
            cTracked = false;
        }
    }
    uint8_t *eib = taspr::eib();
    if (eib != nullptr) {
        const uint16_t calen = uint16_t(prog.CommAreaLen);
        std::memcpy(eib + 24, &calen, 2);
    }
    if (taspr::Leak.LeakEnabled != 0) {
        char tranId[5];
        taspr::tranId(tranId);
        TasPR_LeakRunStart(method, tranId, path, loadBefore, loadAfter);
    }
    // The program storage of a run, as monitoring keeps it: the COMMAREA it is handed (its LENGTH, peak 33,
    // occupancy 108 while it runs) and the part of it passed in (DATALENGTH, peak 87).
    TCA_Task *monitored = InfEV_TaskIfMonitored();
    const int32_t handed = prog.CommAreaLen > 0 ? prog.CommAreaLen : 0;
    if (monitored != nullptr) {
        InfEV_SetPeak(monitored, INFEV_F_COMMAREA_PEAK, uint32_t(handed));
        InfEV_SetPeak(monitored, INFEV_F_DATALENGTH_PEAK,
                      uint32_t(prog.DataLength > 0 ? prog.DataLength : 0));
        InfEV_ChangeOccupancy(INFEV_F_PROGRAM_OCCUPANCY, handed);
    }
    const uint32_t result = TasPR_CallApplication();
    if (monitored != nullptr) InfEV_ChangeOccupancy(INFEV_F_PROGRAM_OCCUPANCY, -handed);
    TasPR_LeakRunEnd(method);
    if (useCached) entry = taspr::processCache()->Slots[prog.CacheIndex].get();
    if (useCached && entry != nullptr) --entry->EntryUseCount;
    if (eib != nullptr)
        if (TasPR_RunFrame *frame = KOVA_RUN_FRAME(eib)) {
            frame->CurrentArgs = nullptr;
            frame->WidenedArgs = nullptr;
        }
    const int32_t programCheck = result == TASPR_PROGRAM_CHECK ? 1 : 0;
    if (!cTracked) {
        TasPR_UnloadProgram(Level, method, programCheck);
    } else if (cTracked && useCached && programCheck && entry != nullptr) {
        TasPR_DeleteCProgram(entry->EntrySlot);
    }
    return rc;
}
