// Trace start against real region memory: the region pool with its control area and the task-shared pool,
// mapped at their fixed addresses. Region start-up builds the master area at the head of the task-shared pool
// (and, until the restart file exists, ends in the region halt of a failed save); another region process
// starts its own trace against that master area and traces by its settings.
#include "inf/tr/inftr.h"
#include "inf/tr/src/inftr_int.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_shmem.h"
#include "sup/pr/suppr_mutex.h"
#include "sup/pr/suppr_names.h"
#include "sup/pr/suppr_packed.h"
#include "sup/tm/suptm.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/kovatest.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace {

constexpr uint32_t kRegionPoolSize = 1u << 20;
constexpr uint32_t kTaskSharedSize = 1u << 16;
constexpr uint32_t kDefinitionOffset = 24576; // beyond the region control area

void *regionBase() {
    return reinterpret_cast<void *>(uintptr_t(ConCO_RegionPoolBase));
}
InfTR_MasterTraceArea *poolHead() {
    return reinterpret_cast<InfTR_MasterTraceArea *>(uintptr_t(ConCO_TaskSharedPoolBase));
}

// Maps both pools, made by this process or (create false) by the test process.
bool mapPools(bool create) {
    void *user = nullptr, *shared = nullptr;
    int32_t id = 0, error = 0;
    if (create) {
        SupOS_SharedMemUnlink(SUPOS_POOL_REGION, &error);
        SupOS_SharedMemUnlink(SUPOS_POOL_TASK_SHARED, &error);
        if (SupOS_SharedMemCreate(kRegionPoolSize, regionBase(), &user, SUPOS_POOL_REGION, &id, &error) !=
                0 ||
            SupOS_SharedMemCreate(kTaskSharedSize, poolHead(), &shared, SUPOS_POOL_TASK_SHARED, &id,
                                  &error) != 0)
            return false;
    } else if (SupOS_SharedMemOpen(static_cast<char *>(regionBase()) + 4, &user, SUPOS_POOL_REGION,
                                   SUPOS_POOL_REGION, &error) != 0 ||
               SupOS_SharedMemOpen(poolHead(), &shared, SUPOS_POOL_TASK_SHARED, SUPOS_POOL_TASK_SHARED,
                                   &error) != 0) {
        return false;
    }
    ConCO_RCAptr = static_cast<RCA *>(user);
    ConCO_MemKey = 0;
    ConCO_MemAttached = 1;
    return shared == poolHead();
}

class RegionTrace : public ::testing::Test {
  protected:
    void SetUp() override {
        savedRow_ = InfTR_LevelRow; // the hooks' levels of the trace other tests of this program started
        ASSERT_EQ(SupPR_InitNames(region_.regionName().c_str()), 0u);
        TasTA_MyTCA()->AppSrvId = 1;
        ASSERT_TRUE(mapPools(true));
        SupPR_MutexPackageInit();
        def_ = reinterpret_cast<RegRE_IEntry *>(reinterpret_cast<char *>(ConCO_RCAptr) + kDefinitionOffset);
        RegRE_DefaultRecord(def_);
        ConCO_RCAptr->Perm.RegionRecord = def_;
    }
    void TearDown() override {
        int32_t error = 0;
        SupOS_MutexArenaRemove(region_.regionName().c_str());
        inftr::removeRegionLevels();
        InfTR_LevelRow = savedRow_;
        for (int32_t pool : {SUPOS_POOL_REGION, SUPOS_POOL_TASK_SHARED}) {
            SupOS_SharedMemDestroy(pool, &error);
            SupOS_SharedMemUnlink(pool, &error);
        }
        ConCO_RCAptr = nullptr;
        ConCO_MemKey = -1;
        ConCO_MemAttached = 0;
        unsetenv("KOVATRACE");
    }
    kovatest::TempRegion region_;
    RegRE_IEntry *def_ = nullptr;
    const int8_t *savedRow_ = nullptr;
};

TEST_F(RegionTrace, RegionStartBuildsTheMasterAreaAndHaltsWhileTheRestartFileCannotBeWritten) {
    def_->StartType = REGRE_START_AUTO; // no restart record can be read: the counter stays 0
    def_->TraceFlagBuffer = 1;
    def_->TraceMaxSizeBuffer = 5001;
    std::strcpy(def_->TraceSystemSpec, "PROC=AS,TAS=4");
    setenv("KOVATRACE", "1", 1);
    poolHead()->DumpCounter = 77; // zeroed by the start
    const std::string region = region_.regionName();
    // A directory stands where the restart file would be: the counter cannot be saved.
    mkdir((region_.regionDir() + "/region_restart").c_str(), 0700);
    // A fork of this process: it shares both pools, so what the start left behind can be read here.
    EXPECT_EXIT(
        {
            InfTR_TracePtr = nullptr; // other tests of this program may have started a trace here
            InfTR_CachePtr = nullptr;
            InfTR_Init("/opt/kova/bin/kova", region.c_str(), 0, 0);
        },
        ::testing::ExitedWithCode(666 % 256), "");
    const std::string symptoms = kovatest::readSymptoms(region_.regionDir());
    EXPECT_EQ(kovatest::countSymptoms(symptoms, 601, "Restart file write failure"), 1u) << symptoms;

    const InfTR_MasterTraceArea *m = poolHead();
    EXPECT_EQ(std::string(m->Tag, 8), "QMV49MST");
    EXPECT_EQ(ConCO_RCAptr->TraceMaster.get(), static_cast<const void *>(m));
    EXPECT_EQ(m->DumpCounter, 0u);
    EXPECT_EQ(m->TraceFlagAux, 1u); // from KOVATRACE=1, with master and system trace
    EXPECT_EQ(m->TraceFlagMaster, 1u);
    EXPECT_EQ(m->TraceFlagSystem, 1u);
    EXPECT_EQ(m->TraceFlagBuffer, 1u); // from the definition
    EXPECT_EQ(m->TraceFlagUser, 0u);
    EXPECT_EQ(m->TraceMaxSizeBuffer, 5004u);
    EXPECT_EQ(m->TraceMaxSizeAux, def_->TraceMaxSizeAux);
    EXPECT_STREQ(m->TraceSystemSpec, "PROC=AS,TAS=4");
    EXPECT_STREQ(m->TraceDirectorySystem, (region_.regionDir() + "/dumps/dir1").c_str());
    EXPECT_STREQ(m->TraceDirectoryUser, region_.regionDir().c_str());
    EXPECT_EQ(m->Selector, 1u);
    EXPECT_EQ(m->LevelTable1[14 * INFTR_PROCESS_TYPES + 1], 4);
    EXPECT_EQ(m->LevelTable1[14 * INFTR_PROCESS_TYPES + 0], 0);
    const SupPR_Mutex &mutex = ConCO_RCAptr->TraceMutex;
    EXPECT_EQ(SUPPR_MUTEX_TYPE_VALUE(&mutex), SUPPR_MUTEXTYPE_NONCRUCIAL);
    EXPECT_EQ(std::string(mutex.Signature, 8), "QMV4901M");
}

// A region process's trace start, as its own program: checks the process trace area and that a record it
// makes by the region's settings reaches its ring. Exit codes name the first check that failed.
KOVATEST_CHILD(processTraceStart) {
    if (SupPR_InitNames(nullptr) != 0 || !mapPools(false)) return 10;
    TasTA_MyTCA()->AppSrvId = 3;
    InfTR_InitProcess("/opt/kova/bin/kovaas", args.at(0).c_str(), 3, 0, 1);
    if (args.at(1) == "nomaster") return InfTR_TracePtr == nullptr && InfTR_CachePtr == nullptr ? 0 : 11;
    const InfTR_ProcessTraceArea *p = InfTR_CachePtr;
    if (InfTR_TracePtr != poolHead() || p == nullptr) return 12;
    if (std::memcmp(p->Tag, "QMV49PRC", 8) != 0 || std::memcmp(p->Ring.Tag, "QMV49RNG", 8) != 0) return 13;
    if (args.at(0) != p->RegionName || p->RegionNamePtr != p->RegionName) return 14;
    if (std::string(p->ProcessName) != "kovaas" || std::string(p->Ring.ProcessName, 8) != "kovaas  ")
        return 15;
    if (std::string(p->Ring.RegionName, 8) != args.at(0).substr(0, 8)) return 16;
    if (p->ProcessId != getpid() || p->ProcessTypeIndex != 1 || p->ServerId != 3) return 17;
    if (std::memcmp(p->TranId, "    ", 4) != 0 || p->UserTraceFlag != 0 || p->Terminated != 0) return 18;
    if (p->Ring.Size != 5000 || p->Ring.WriteOffset != 0 || p->Ring.SpaceToEnd != 5000) return 19;
    INFTR_EVENT(99, 5, 4, "data");
    if (p->Ring.WriteOffset != 64) return 20;
    // A hook that skips its work while the level byte rules it out still makes its entry and exit, under
    // its function's name, once the level selects them.
    const uint8_t field[] = {0x12, 0x3C};
    int32_t value = 0;
    if (SupPR_PackedToInt(field, 2, &value) != 0 || value != 123) return 21;
    // The ring's bytes follow its header; the records made after the event's 64.
    const std::string_view made(reinterpret_cast<const char *>(&p->Ring) + sizeof p->Ring + 64,
                                p->Ring.WriteOffset - 64);
    const size_t entry = made.find("SupPR_PackedToInt");
    if (entry == made.npos) return 22;
    if (made.find("SupPR_PackedToInt", entry + 1) == made.npos) return 23;
    // So do the cancel-state changes: the outer one's records and the package call's inside them.
    int32_t saved = -1;
    if (SupPR_SetCancel(SUPTM_CANCEL_DISABLE, &saved) != 0 ||
        SupPR_SetCancel(SUPTM_CANCEL_RESTORE, &saved) != 0)
        return 24;
    const std::string_view changes(made.data() + made.size(), p->Ring.WriteOffset - 64 - made.size());
    const size_t outer = changes.find("SupPR_SetCancel");
    if (outer == changes.npos || changes.find("SupTM_drav_SetCancel", outer) == changes.npos) return 25;
    // A command entry's state-and-type change makes the same records as the state's change alone.
    const uint32_t before = p->Ring.WriteOffset;
    SupTM_CancelPair previous = {-1, -1};
    SupTM_SetCancelPair({SUPTM_CANCEL_DISABLE, 0}, &previous);
    SupTM_SetCancelPair(previous, nullptr);
    if (previous.State != SUPTM_CANCEL_ENABLE) return 26;
    const std::string_view pair(reinterpret_cast<const char *>(&p->Ring) + sizeof p->Ring + before,
                                p->Ring.WriteOffset - before);
    const size_t first = pair.find("SupPR_SetCancel");
    if (first == pair.npos || pair.find("SupPR_SetCancel", first + 1) == pair.npos) return 27;
    return 0;
}

TEST_F(RegionTrace, AnotherProcessStartsItsTraceAgainstTheRegionsMasterArea) {
    InfTR_MasterTraceArea *m = poolHead();
    std::memcpy(m->Tag, "QMV49MST", 8);
    m->TraceMaxSizeBuffer = 5000;
    m->TraceFlagMaster = m->TraceFlagSystem = m->TraceFlagBuffer = 1;
    m->Selector = 1;
    m->LevelTable1[99 * INFTR_PROCESS_TYPES + 1] = 3; // events of component 99 in application servers
    m->LevelTable1[uint32_t(KOVA_COMP_SUPPR) * INFTR_PROCESS_TYPES + 1] =
        4; // and entries and exits of the services
    ConCO_RCAptr->TraceMaster = m;
    EXPECT_EQ(kovatest::runChild("processTraceStart", {region_.regionName(), "master"}), 0);
    ConCO_RCAptr->TraceMaster = nullptr;
    EXPECT_EQ(kovatest::runChild("processTraceStart", {region_.regionName(), "nomaster"}), 0);
}

// A region process whose hooks must follow a setting that another process changes: no record before, then
// a record within the wait once the test process has switched events on.
KOVATEST_CHILD(hooksFollowAnotherProcess) {
    if (SupPR_InitNames(nullptr) != 0 || !mapPools(false)) return 10;
    InfTR_InitProcess("/opt/kova/bin/kovaas", args.at(0).c_str(), 3, 0, 1);
    const InfTR_ProcessTraceArea *p = InfTR_CachePtr;
    if (InfTR_TracePtr != poolHead() || p == nullptr) return 11;
    INFTR_EVENT(99, 5, 4, "data");
    if (p->Ring.WriteOffset != 0 || InfTR_LevelRow[99] != 0) return 12; // the region's levels, mapped
    kovatest::writeFile(args.at(1), "ready");
    for (int i = 0; i < 1000 && p->Ring.WriteOffset == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        INFTR_EVENT(99, 5, 4, "data");
    }
    return p->Ring.WriteOffset == 64 && InfTR_LevelRow[99] == 3 ? 0 : 13;
}

TEST_F(RegionTrace, ASettingChangedInOneProcessReachesTheHooksOfAnother) {
    InfTR_MasterTraceArea *m = poolHead();
    std::memcpy(m->Tag, "QMV49MST", 8);
    m->TraceMaxSizeBuffer = 5000;
    m->Selector = 1;
    ConCO_RCAptr->TraceMaster = m;
    inftr::createRegionLevels(m);
    InfTR_UpdateMasterTrace(m, "-M ON -S ON -B ON", 0);
    const std::string ready = region_.regionDir() + "/child-ready";
    const pid_t child = kovatest::spawnChild("hooksFollowAnotherProcess", {region_.regionName(), ready});
    for (int i = 0; i < 1000 && access(ready.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    InfTR_UpdateMasterTrace(m, "-t PROC=AS,ALL=3", 0);
    EXPECT_EQ(kovatest::waitChild(child), 0);
    ConCO_RCAptr->TraceMaster = nullptr;
}

} // namespace

namespace inftr_sinit_test {

// The option text of a process without a region: the fixed defaults, then what the environment adds.
TEST(StandAloneTraceStart, OptionTextFromTheEnvironment) {
    const std::string base =
        "-d . -u . -A OFF -B OFF -E OFF -X OFF -M OFF -S OFF -U OFF -a 0 -b 131072 -t ALL=0";
    ASSERT_EQ(base.size(), 82u);
    const std::string tooLong(2000, 'x');
    struct Row {
        const char *trace, *external, *added;
    } rows[] = {
        {nullptr, nullptr, ""},
        {"1", "x", " -A ON -X ON -M ON -S ON -t ALL=5"},
        {"1", nullptr, " -A ON -M ON -S ON -t ALL=5"},
        {nullptr, "", " -X ON -M ON -S ON -t ALL=5"},
        {"2", "x", " 2 "},
        {"", nullptr, "  "},
        {"-A ON -t ALL=3", nullptr, " -A ON -t ALL=3 "},
        {tooLong.c_str(), nullptr, ""}, // left out whole
    };
    for (const Row &row : rows) {
        kovatest::ScopedEnv trace("KOVATRACE", row.trace);
        kovatest::ScopedEnv external("KOVAEXTERNALTRACE", row.external);
        char text[1024];
        InfTR_SInitOptions(text, sizeof text);
        EXPECT_EQ(std::string(text), base + row.added) << (row.trace ? row.trace : "(unset)");
    }
}

} // namespace inftr_sinit_test
