// The region's chain of task control areas (RCA TCAChain, newest first, under the crucial TaskMutex):
// lookups by key, the iterator, and the lock rule every task control mutex follows while this process writes
// a dump, when a lock held by a stopped process must not stop the dump.
#include "tas/ta/tasta_event.h"

#include "inf/tr/inftr.h"
#include "sup/os/supos_process.h"
#include "kon/co/conco.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

constexpr int DUMP_LOCK_TRIES = 6;
constexpr drav_Time DUMP_LOCK_PAUSE = {0, 250000};

const char *keyName(int32_t keyType) {
    static const char *const names[] = {"DRAVHANDLE", "PEXOHANDLE",      "TASKNUMBER",
                                        "APPSRVID",   "APPSRVID_LOCKED", "TASK_LOCKED"};
    return keyType >= 0 && keyType <= TASTA_KEY_TASK_LOCKED ? names[keyType] : "Unknown Type";
}

bool matches(const TCA *tca, uint32_t key, int32_t keyType) {
    switch (keyType) {
    case TASTA_KEY_DRAVHANDLE:
        return tca->DravHandle == key;
    case TASTA_KEY_PEXOHANDLE:
        return static_cast<uint32_t>(tca->ProcessId) == key;
    case TASTA_KEY_TASKNUMBER:
    case TASTA_KEY_TASK_LOCKED:
        return key != 0 && static_cast<uint32_t>(tca->TaskNumber) == key;
    case TASTA_KEY_APPSRVID:
    case TASTA_KEY_APPSRVID_LOCKED:
        return static_cast<uint32_t>(tca->AppSrvId) == key;
    default:
        return false;
    }
}

// The servers' areas this thread found ready lately: a waker hands over to the same few servers again and
// again, and the walk of the chain under TaskMutex costs more than the hand-over itself.
struct Seen {
    uint32_t AppSrvId;
    TCA *Area;
};
struct SeenAreas {
    Seen Entries[8];
    uint32_t Next;
};
thread_local constinit SeenAreas seenAreas{};

// Whether an area found before is still server appSrvId's and takes events. An area of a region mapped
// before is no longer region storage; one that left the chain shows TCAReady 0 until its storage is taken
// again.
bool stillReady(const TCA *t, uint32_t appSrvId) {
    return StoRE_InRegionStorage(t, sizeof *t) && std::memcmp(t->TCASignature, "QMV14TCA", 8) == 0 &&
           uint32_t(__atomic_load_n(&t->AppSrvId, __ATOMIC_RELAXED)) == appSrvId &&
           __atomic_load_n(&t->TCAReady, __ATOMIC_ACQUIRE) == 1;
}

} // namespace

int32_t TasTA_LockUnlessDumping(SupPR_Mutex *mutex, const char *file, int32_t line) {
    if (TasTA_MyTCA()->Task.DumpLock == 0) {
        SupPR_MutexLockFP(mutex);
        return 1;
    }
    for (int tries = 1;; ++tries) {
        if (SupPR_MutexTryLockFP(mutex)) return 1;
        if (tries == DUMP_LOCK_TRIES) break;
        drav_ThreadSleep(&DUMP_LOCK_PAUSE);
    }
    SupER_ServiceLogSafe("Dump without lock (%s %d)\n", kova_source_name(file), static_cast<int>(line));
    return 0;
}

KOVA_EXPORT TCA *TasTA_FindTCA(uint32_t key, int32_t keyType) {
    INFTR_ENTRY(KOVA_COMP_TA, "(%u, %s)", key, keyName(keyType));
    RCA *rca = ConCO_RCAptr;
    TCA *found = nullptr;
    if (rca != nullptr) {
        const int32_t locked = TasTA_LockUnlessDumping(&rca->TaskMutex, __FILE__, __LINE__);
        for (TCA *t = static_cast<TCA *>(rca->TCAChain.get()); t != nullptr; t = t->ChainNext) {
            if (matches(t, key, keyType)) {
                found = t;
                break;
            }
        }
        // TaskMutex comes before an area's own mutexes, so the area is locked before the chain is let go.
        if (found != nullptr && (keyType == TASTA_KEY_APPSRVID_LOCKED || keyType == TASTA_KEY_TASK_LOCKED))
            SupPR_MutexLockFP(&found->TCAMutex);
        if (locked) SupPR_MutexUnlockFP(&rca->TaskMutex);
    }
    void *result = found;
    INFTR_EXIT_VALUE(result, 0);
    return found;
}

TCA *TasTA_FindReadyServer(uint32_t appSrvId, bool chainOnly) {
    SeenAreas &seen = seenAreas;
    Seen *same = nullptr;
    for (Seen &s : seen.Entries) {
        if (s.Area == nullptr || s.AppSrvId != appSrvId) continue;
        if (!chainOnly && stillReady(s.Area, appSrvId)) return s.Area;
        same = &s;
    }
    TCA *found = TasTA_FindTCA(appSrvId, TASTA_KEY_APPSRVID);
    const bool ready = found != nullptr && __atomic_load_n(&found->TCAReady, __ATOMIC_ACQUIRE) == 1;
    if (ready && same == nullptr) {
        same = &seen.Entries[seen.Next];
        seen.Next = (seen.Next + 1) % (sizeof seen.Entries / sizeof seen.Entries[0]);
    }
    // An area the chain no longer gives, or one not ready, is not looked at again.
    if (same != nullptr) *same = ready ? Seen{appSrvId, found} : Seen{};
    return found;
}

TCA *TasTA_FindLiveProcess(uint32_t appSrvId) {
    TCA *tca = TasTA_FindTCA(appSrvId, TASTA_KEY_APPSRVID);
    return tca != nullptr && SupOS_CheckProcess(tca->ProcessId) == 0 ? tca : nullptr;
}

KOVA_EXPORT TCA *TasTA_NextTCA(TCA **cursor) {
    INFTR_ENTRY(KOVA_COMP_TA, "(%p)", static_cast<void *>(cursor));
    // Whether the walk in progress holds TaskMutex: a dump may walk without it.
    static thread_local int32_t walkLocked = 0;
    RCA *rca = ConCO_RCAptr;
    TCA *next = nullptr;
    if (cursor != nullptr && rca != nullptr) {
        if (*cursor == nullptr) {
            walkLocked = TasTA_LockUnlessDumping(&rca->TaskMutex, __FILE__, __LINE__);
            next = static_cast<TCA *>(rca->TCAChain.get());
        } else {
            next = (*cursor)->ChainNext;
        }
        *cursor = next;
        if (next == nullptr && walkLocked) {
            walkLocked = 0;
            SupPR_MutexUnlockFP(&rca->TaskMutex);
        }
    }
    void *result = next;
    INFTR_EXIT_VALUE(result, 0);
    return next;
}

KOVA_EXPORT uint32_t TasTA_Introspect(uint32_t) {
    INFTR_ENTRY(KOVA_COMP_TA, "()");
    uint32_t rc = QMV_OK;
    TCA *cursor = nullptr;
    while (TCA *t = TasTA_NextTCA(&cursor)) {
        if (std::memcmp(t->TCASignature, "QMV14TCA", 8) == 0) continue;
        char found[9] = {};
        std::memcpy(found, t->TCASignature, 8);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV014007E, 20, static_cast<void *>(t), "QMV14TCA", found);
        rc = 0x5200001u;
    }
    INFTR_RETURN_RC(rc);
}
