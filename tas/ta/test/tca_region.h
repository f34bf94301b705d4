// Task control areas for the event and condition tests, in the mutex tests' region (pool 31 at its base in
// every process): slots for areas, conditions with the mutex that guards their predicate, waiter elements
// and step words, beyond what the mutex tests use. A process joins as a task with an area of its own on the
// region's chain and, when asked, its event responder, as task start-up would build them.
#pragma once

#include "sup/os/supos_threadmsg.h"
#include "sup/os/test/mutex_region.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_event.h"
#include "tas/ta/tasta_event.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

namespace tcatest {

constexpr uint32_t kTCAOffset = 512 * 1024;
constexpr uint32_t kTCAStride = 12288;
constexpr int kTCASlots = 8;
constexpr uint32_t kCondOffset = kTCAOffset + kTCASlots * kTCAStride;
constexpr int kCondSlots = 8;
constexpr uint32_t kElementOffset = kCondOffset + 4096;
constexpr int kElementSlots = 32;
constexpr uint32_t kWordOffset = kElementOffset + 4096;
constexpr int kWordSlots = 64;
constexpr uint32_t kAreaEnd = kWordOffset + 4 * kWordSlots;

// A condition and the caller's mutex that guards its predicate.
struct CondSlot {
    SupPR_Cond Cond;
    SupPR_Mutex Mutex;
};
static_assert(sizeof(CondSlot) == 128);

inline char *at(uint32_t offset) {
    return mutextest::poolUser() + offset;
}
inline TCA *tca(int i) {
    return reinterpret_cast<TCA *>(at(kTCAOffset + kTCAStride * i));
}
inline SupPR_Cond *cond(int i) {
    return &reinterpret_cast<CondSlot *>(at(kCondOffset))[i].Cond;
}
inline SupPR_Mutex *guard(int i) {
    return &reinterpret_cast<CondSlot *>(at(kCondOffset))[i].Mutex;
}
// A waiter element that lives inside "another record": Static set, so it is cleared, never freed.
inline SupPR_EventElement *element(int i) {
    return reinterpret_cast<SupPR_EventElement *>(at(kElementOffset)) + i;
}
inline std::atomic_ref<uint32_t> word(int i) {
    return std::atomic_ref<uint32_t>(reinterpret_cast<uint32_t *>(at(kWordOffset))[i]);
}

inline SupPR_EventElement *staticElement(int i) {
    *element(i) = SupPR_EventElement{};
    element(i)->Static = 1;
    return element(i);
}

inline void lockChain() {
    SupPR_MutexLockFP(&ConCO_RCAptr->TaskMutex);
}
inline void unlockChain() {
    SupPR_MutexUnlockFP(&ConCO_RCAptr->TaskMutex);
}

// Builds area t as task start-up would (its mutex, ids, an empty event queue) and puts it at the head of the
// region's chain; not yet ready for events.
inline TCA *buildTCA(TCA *t, int32_t appSrvId, int32_t processType, int32_t pid) {
    std::memset(static_cast<void *>(t), 0, sizeof *t);
    std::memcpy(t->TCASignature, "QMV14TCA", 8);
    t->SizeOfTCA = sizeof(TCA);
    SupPR_MutexInit(&t->TCAMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, TCA::TCAMutexSignature);
    t->AppSrvId = appSrvId;
    t->ProcessType = processType;
    t->ProcessId = pid;
    SupPR_CreateEventQueue(t);
    lockChain();
    t->ChainNext = static_cast<TCA *>(ConCO_RCAptr->TCAChain.get());
    ConCO_RCAptr->TCAChain = t;
    unlockChain();
    return t;
}
inline TCA *buildTCA(int slot, int32_t appSrvId, int32_t processType, int32_t pid) {
    return buildTCA(tca(slot), appSrvId, processType, pid);
}

// Makes t this process's area, starts its event responder when asked, and marks it ready for events.
inline bool startTask(TCA *t, bool responder) {
    TasTA_TheTCA = t;
    if (responder && TasTA_StartEventResponder(nullptr) != 0) return false;
    t->TCAReady = 1;
    return true;
}

// Takes area t off the chain, as the clean-up after its process would.
inline void unchain(TCA *t) {
    lockChain();
    TCA *head = static_cast<TCA *>(ConCO_RCAptr->TCAChain.get());
    if (head == t) {
        ConCO_RCAptr->TCAChain = t->ChainNext.get();
    } else {
        for (TCA *p = head; p != nullptr; p = p->ChainNext) {
            if (p->ChainNext.get() == t) {
                p->ChainNext = t->ChainNext.get();
                break;
            }
        }
    }
    unlockChain();
}

// A child's start: the parent's region as process appSrvId, with area slot, ready for events once its
// responder runs (when asked for).
inline bool joinAsTask(int slot, int32_t appSrvId, int32_t processType, bool responder) {
    if (!mutextest::attachChild(appSrvId)) return false;
    return startTask(buildTCA(slot, appSrvId, processType, getpid()), responder);
}

// Polls pred every millisecond for at most limit.
inline bool eventually(const std::function<bool()> &pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The waiter elements on a chain, by task id, oldest first.
inline std::vector<int32_t> taskIds(const SupPR_EventChain &chain) {
    std::vector<int32_t> ids;
    for (const SupPR_EventElement *e = chain.First; e != nullptr && ids.size() < 100; e = e->Next)
        ids.push_back(e->TaskId);
    return ids;
}

// Base of the suites: every test starts from an empty chain and fresh slots, with the chain's TaskMutex set
// up once for the region. What a test initialised is ended after it (and before the next, should a test
// have stopped short), so that no handle of this process names a record once this pool is unmapped.
class TaskRegionTest : public mutextest::RegionTest {
  protected:
    void SetUp() override {
        SupPR_MutexInitOnce(&ConCO_RCAptr->TaskMutex, SUPPR_MUTEXTYPE_CRUCIAL, "QMV1404M");
        clean();
    }
    void TearDown() override {
        TasTA_TheTCA = nullptr;
        SupOS_ThreadMsgDestroy();
        clean();
    }
    static void clean() {
        for (int i = 0; i < kTCASlots; ++i)
            if (tca(i)->TCAMutex.Type != 0) SupPR_MutexTerminate(&tca(i)->TCAMutex);
        for (int i = 0; i < kCondSlots; ++i) {
            if (cond(i)->Mutex.Type != 0) SupPR_MutexTerminate(&cond(i)->Mutex);
            if (guard(i)->Type != 0) SupPR_MutexTerminate(guard(i));
        }
        std::memset(at(kTCAOffset), 0, kAreaEnd - kTCAOffset);
        ConCO_RCAptr->TCAChain = nullptr;
    }
    // A condition and its guard, both set up.
    static void makeCond(int i) {
        SupPR_CondInit(cond(i));
        SupPR_MutexInit(guard(i), SUPPR_MUTEXTYPE_NONCRUCIAL, "QMVTSTGM");
    }
};

} // namespace tcatest
