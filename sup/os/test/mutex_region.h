// Region memory for the mutex tests: a temporary region whose pool 31 is mapped at the region pool base in
// the test process and in the children it starts, with the region control area at its start and numbered
// record and word slots after it. Each process gets its own application-server id before its first mutex
// call, and its own host-wide arena of named mutexes so parallel test programs do not meet.
#pragma once

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "platform/dce/dce.h"
#include "sup/os/src/supos_mutexint.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_shmem.h"
#include "sup/pr/suppr_exc.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/kovatest.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace mutextest {

// Whether another thread of this process could take m now (it lets it go again at once).
inline bool takeableByAnotherThread(SupPR_Mutex *m) {
    int32_t taken = 0;
    std::thread([&] {
        taken = SupPR_MutexTryLockFP(m);
        if (taken) SupPR_MutexUnlockFP(m);
    }).join();
    return taken != 0;
}

constexpr uint32_t kPoolSize = 1u << 20;
constexpr uint32_t kWordsOffset = 24576;    // beyond the region control area
constexpr uint32_t kRecordsOffset = 32768;  // 64 bytes a record, up to 512 of them
constexpr uint32_t kScratchOffset = 786432; // room for a second, scratch region control area

inline char *poolUser() {
    return reinterpret_cast<char *>(ConCO_RCAptr);
}
inline SupPR_Mutex *record(int i) {
    return reinterpret_cast<SupPR_Mutex *>(poolUser() + kRecordsOffset + 64 * i);
}
// A 32-bit word of region memory that parent and children use to step each other on.
inline std::atomic_ref<uint32_t> word(int i) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t *>(poolUser() + kWordsOffset + 4 * i));
}

inline std::string namedArena() {
    return std::string("/kova.") + SupPR_GetNames(0) + ".named.sysobj";
}

// Names, process id, the pool and the named arena of this process; create in the test process only.
inline bool attach(const char *region, int32_t appSrvId, bool create) {
    if (SupPR_InitNames(region) != 0) return false;
    supos::SysUseNamedArena(namedArena().c_str());
    TasTA_MyTCA()->AppSrvId = appSrvId;
    void *user = nullptr;
    int32_t id = 0, error = 0;
    uint32_t rc;
    if (create) {
        SupOS_SharedMemUnlink(SUPOS_POOL_REGION, &error);
        rc = SupOS_SharedMemCreate(kPoolSize, reinterpret_cast<void *>(uintptr_t(ConCO_RegionPoolBase)),
                                   &user, SUPOS_POOL_REGION, &id, &error);
    } else {
        rc = SupOS_SharedMemOpen(reinterpret_cast<void *>(uintptr_t(ConCO_RegionPoolBase) + 4), &user,
                                 SUPOS_POOL_REGION, SUPOS_POOL_REGION, &error);
        // Tests between this program's mutex suites may have made regions of their own.
        if (rc == 0) SupOS_MutexTakeUpRegion();
    }
    if (rc != 0) {
        std::fprintf(stderr, "region pool: 0x%08X (%d)\n", rc, error);
        return false;
    }
    ConCO_RCAptr = static_cast<RCA *>(user);
    ConCO_MemKey = 0;
    ConCO_MemAttached = 1;
    return true;
}

// A child's start: the region its parent made (KOVAREGION), as process appSrvId.
inline bool attachChild(int32_t appSrvId) {
    return attach(nullptr, appSrvId, false);
}

// The test program's region: made by the first suite that needs it, with the chain heads; its pool is
// mapped only while such a suite runs (other tests of the program map pools of their own at the same
// address, and the mutex layer takes this region up again when a suite comes back to it), and everything
// goes when the program ends.
class TestRegion {
  public:
    static bool acquire() {
        TestRegion &r = instance();
        if (!r.region_) {
            r.maker_ = getpid();
            r.region_ = std::make_unique<kovatest::TempRegion>();
            if (!attach(r.region_->regionName().c_str(), 1, true)) return false;
            SupPR_MutexPackageInit();
            return true;
        }
        return attach(r.region_->regionName().c_str(), 1, false);
    }
    static void release() {
        int32_t error = 0;
        SupOS_SharedMemDestroy(SUPOS_POOL_REGION, &error);
        ConCO_RCAptr = nullptr;
        ConCO_MemAttached = 0;
        ConCO_MemKey = -1;
        // The test region lives on until the program ends: the names of a region that has no directory keep
        // later tests of the program from writing into it (symptom records, console lines).
        SupPR_InitNames(kovatest::uniqueRegionName().c_str());
    }
    ~TestRegion() {
        // A death test's child that leaves through exit() runs this too: the region is its parent's.
        if (!region_ || getpid() != maker_) return;
        // Other tests of the program may have built the name table for other regions meanwhile.
        SupPR_InitNames(region_->regionName().c_str());
        int32_t error = 0;
        SupOS_MutexArenaRemove(region_->regionName().c_str());
        SupOS_MutexArenaRemove(nullptr);
        SupOS_SharedMemDestroy(SUPOS_POOL_REGION, &error);
        SupOS_SharedMemUnlink(SUPOS_POOL_REGION, &error);
    }

  private:
    static TestRegion &instance() {
        static TestRegion region;
        return region;
    }
    std::unique_ptr<kovatest::TempRegion> region_;
    pid_t maker_ = 0;
};

// Base of the fixtures of every suite that uses region memory.
class RegionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(TestRegion::acquire()); }
    static void TearDownTestSuite() { TestRegion::release(); }
};

// Base of the suites that need the mutex layer for the test region (and its children to share it).
class MutexRegionTest : public RegionTest {};

using kovatest::abends;

// Runs body on a thread of its own and waits for it for at most limit; false when it did not end.
inline bool runsWithin(std::chrono::milliseconds limit, std::function<void()> body) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread t([body, done] {
        body();
        done->store(true);
    });
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done->load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!done->load()) {
        t.detach();
        return false;
    }
    t.join();
    return true;
}

} // namespace mutextest
