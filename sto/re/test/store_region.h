// Region storage tests' region: a temporary region whose storage is started for real (StoRE_Initialise with
// small pools) in the test process or in a child, the helpers a child needs to join it, and a tear-down that
// removes every shared object of the region whether or not it was shut down cleanly.
#pragma once

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "platform/toolkit/ombrix.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_shmem.h"
#include "sup/os/supos_threadmsg.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_event.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/kovatest.h"
#include "test/support/regionpool.h"
#include "test/support/regiontask.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace storetest {

// The header of the region block whose user area begins at user.
inline StoRE_BlockHeader *headerOf(const void *user) {
    return reinterpret_cast<StoRE_BlockHeader *>(const_cast<char *>(static_cast<const char *>(user)) -
                                                 sizeof(StoRE_BlockHeader));
}

inline void *const RCA_ADDRESS = reinterpret_cast<void *>(uintptr_t(0x70000004));
inline void *const TASKSH_ADDRESS = reinterpret_cast<void *>(uintptr_t(0x79c00000));

// Small pools: the region pool is real shared memory.
inline RegRE_IEntry smallDefinition() {
    RegRE_IEntry def;
    RegRE_DefaultRecord(&def);
    def.MaxRegionPool = 262144;
    def.MaxTSHPool = 65536;
    return def;
}

// Process-wide words of a process attached to the region, and its id for region mutexes.
inline void attached(int32_t appSrvId) {
    TasTA_MyTCA()->AppSrvId = appSrvId;
    ConCO_MemKey = SUPOS_POOL_REGION;
    ConCO_MemAttached = 1;
}

// Starts the region's storage in this process (the main region process's part), with a region pool of
// regionPool bytes when not 0.
inline void startStorage(uint32_t regionPool = 0) {
    attached(1);
    RegRE_IEntry def = smallDefinition();
    if (regionPool != 0) def.MaxRegionPool = regionPool;
    int32_t memKey = -1;
    StoRE_Initialise(&def, &memKey);
}

// A child's start: the region of its parent (KOVAREGION), both pools opened, as process appSrvId.
inline bool joinRegion(int32_t appSrvId) {
    if (SupPR_InitNames(nullptr) != 0) return false;
    attached(appSrvId);
    int32_t error = 0;
    if (StoRE_OpenPools(RCA_ADDRESS, SUPOS_POOL_REGION, TASKSH_ADDRESS, &error) != 0) {
        std::fprintf(stderr, "cannot open the region's pools: %d\n", error);
        return false;
    }
    return true;
}

// This process's task control area in region storage, as task start-up builds it: its ids and mutex, an
// empty event queue, on the region's chain (whose mutex the main region process sets up), this process's
// area (TasTA_TheTCA) and, when asked, with its event responder running so that region conditions can wake
// it. Null when region storage has no room.
inline TCA *buildTask(int32_t appSrvId, int32_t processType, bool responder) {
    TCA *t = kovatest::newTaskArea(appSrvId, processType);
    if (t == nullptr) return nullptr;
    if (responder && TasTA_StartEventResponder(nullptr) != 0) return nullptr;
    t->TCAReady = 1;
    return t;
}

// Takes this process's area off the chain and ends its mutex (the region's pools outlive it in the test).
inline void leaveTask() {
    TCA *t = TasTA_TheTCA;
    if (t == nullptr || std::memcmp(t->TCASignature, "QMV14TCA", 8) != 0 || !StoRE_Overlap(t, sizeof(TCA)))
        return;
    t->TCAReady = 0;
    SupPR_MutexLockFP(&ConCO_RCAptr->TaskMutex);
    RegionPtr<TCA> *at = reinterpret_cast<RegionPtr<TCA> *>(&ConCO_RCAptr->TCAChain);
    while (at->get() != nullptr && at->get() != t)
        at = &at->get()->ChainNext;
    if (at->get() == t) *at = t->ChainNext.get();
    SupPR_MutexUnlockFP(&ConCO_RCAptr->TaskMutex);
    SupPR_MutexTerminate(&t->TCAMutex);
    TasTA_TheTCA = nullptr;
}

// Milliseconds of the machine's monotonic clock, the same in every process.
inline uint32_t nowMs() {
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Polls a word of region memory until it holds at least value, for at most limit.
inline bool awaitWord(const uint32_t *word, uint32_t value,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (__atomic_load_n(word, __ATOMIC_ACQUIRE) < value) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
inline void setWord(uint32_t *word, uint32_t value) {
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
}

inline StoRE_RCA &section() {
    return ConCO_RCAptr->StoRE;
}
inline StoRE_RegionPoolDesc &regionPool() {
    return ConCO_RCAptr->StoRE.RegionPool;
}
inline StoRE_TaskShPoolDesc &taskShPool() {
    return ConCO_RCAptr->StoRE.TaskShPool;
}
// The descriptor of a live task-shared block, found in its bucket; null when it has none.
inline StoRE_TaskShDesc *taskShDescriptorOf(const void *block) {
    StoRE_TaskShPoolDesc &t = taskShPool();
    const StoRE_HashBucket &b =
        t.HashTable[(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block)) / 4) % t.BucketModulus];
    for (StoRE_TaskShDesc *d = static_cast<StoRE_TaskShDesc *>(b.First.get()); d != nullptr; d = d->Next)
        if (d->Block.get() == block) return d;
    return nullptr;
}
// The region blocks (not task-shared blocks) whose tag is tag, newest first, as records of type T.
template <typename T> std::vector<T *> regionBlocksTagged(const char *tag) {
    std::vector<T *> found;
    StoRE_EnumCursor cursor{};
    cursor.Start = 1;
    while (void *block = StoRE_DoEnumSearch(tag, &cursor))
        if (cursor.Phase == STORE_ENUM_REGION) found.push_back(static_cast<T *>(block));
    return found;
}
// The value of the region pool's statistics item index.
inline uint32_t regionStat(uint32_t index) {
    return regionPool().Stats[index].Value;
}

// A quickcell pool's free list, first to last (at most 1000 cells).
inline std::vector<void *> freeList(const StoRE_QCPool *pool) {
    std::vector<void *> cells;
    for (void *c = pool->FreeList.get(); c != nullptr && cells.size() < 1000;
         c = static_cast<RegionAddr *>(c)->get())
        cells.push_back(c);
    return cells;
}

// A region address as a child argument and back.
inline std::string addressArg(const void *p) {
    return std::to_string(reinterpret_cast<uintptr_t>(p));
}
template <typename T> T *fromArg(const std::string &text) {
    return reinterpret_cast<T *>(static_cast<uintptr_t>(std::stoull(text)));
}

// The child processes of a test (kovatest::spawnChild), with a region address as their first argument
// when one is given. Those not finished are killed by killAll, which a fixture's tear-down calls before the
// region goes.
class Children {
  public:
    pid_t spawn(const std::string &body, const std::vector<std::string> &args = {}) {
        const pid_t p = kovatest::spawnChild(body, args);
        pids_.push_back(p);
        return p;
    }
    pid_t spawn(const void *address, const std::string &body, std::vector<std::string> args = {}) {
        args.insert(args.begin(), addressArg(address));
        return spawn(body, args);
    }
    // Waits for p: its exit code, or 128 + the signal that ended it.
    int finish(pid_t p) {
        pids_.erase(std::find(pids_.begin(), pids_.end(), p));
        return kovatest::waitChild(p);
    }
    void killAll() {
        for (pid_t p : pids_) {
            kill(p, SIGKILL);
            kovatest::waitChild(p);
        }
        pids_.clear();
    }

  private:
    std::vector<pid_t> pids_;
};

// A fresh region; its storage is started by start() (or by a child). Tear-down shuts storage down when
// start() started it and this process still has it, then removes the region's pool and mutex objects in any
// case.
class RegionStorageTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(SupPR_InitNames(region_.regionName().c_str()), 0u); }
    void TearDown() override {
        if (ConCO_RCAptr != nullptr) kovatest::closeTaskCatalogues();
        if (ConCO_RCAptr != nullptr) leaveTask();
        if (ConCO_RCAptr != nullptr && ConCO_RCAptr->TaskMutex.Type != 0)
            SupPR_MutexTerminate(&ConCO_RCAptr->TaskMutex);
        SupOS_ThreadMsgDestroy();
        if (started_ && ConCO_RCAptr != nullptr) StoRE_Terminate();
        kovatest::removeRegionPools(region_.regionName().c_str());
        ConCO_RCAptr = nullptr;
        ConCO_MemKey = -1;
        ConCO_MemAttached = 0;
    }
    void start(uint32_t regionPool = 0) {
        startStorage(regionPool);
        started_ = true;
    }
    // The region's symptom records so far: the file its name file names.
    std::string symptoms() const { return kovatest::readSymptoms(region_.regionDir()); }
    // How often text stands in the symptom records.
    size_t symptomCount(const std::string &text) const {
        const std::string all = symptoms();
        size_t count = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
            ++count;
        return count;
    }
    // body halts the region (in a child of this process) and leaves one symptom record with diagnosis.
    void expectHalt(const std::function<void()> &body, const std::string &diagnosis) {
        const size_t before = symptomCount(diagnosis);
        EXPECT_EXIT(body(), ::testing::ExitedWithCode(666 % 256), "") << diagnosis;
        EXPECT_EQ(symptomCount(diagnosis), before + 1) << diagnosis << " in\n" << symptoms();
    }
    kovatest::TempRegion region_;
    bool started_ = false;
};

// A region whose storage this process started, and what its region pool held then: a test that ends with
// expectRegionStorageBack gave back everything it took.
class StartedRegionTest : public RegionStorageTest {
  protected:
    void SetUp() override {
        RegionStorageTest::SetUp();
        start();
        used_ = regionPool().Used;
        blocks_ = regionPool().BlockCount;
    }
    void expectRegionStorageBack() {
        EXPECT_EQ(regionPool().Used, used_);
        EXPECT_EQ(regionPool().BlockCount, blocks_);
    }
    uint32_t used_ = 0, blocks_ = 0;
};

} // namespace storetest
