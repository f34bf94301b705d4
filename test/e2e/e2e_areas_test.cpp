// Bad program areas through every command that takes one, in a region on the relational backend with the
// samples' file: a null area, a short one that ends where an unmapped page begins, and a field that runs
// into that page. Each such command abends its task ASRA before it holds or changes anything: no command
// comes back, no server dies, and afterwards the same queues, file and storage serve good areas.
#include "test/e2e/e2e_region.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace e2e_areas_test {

using namespace std::chrono_literals;
using kovatest::messageName;

// The cases of the program AREA, each run by its own transaction ARnn.
constexpr int kCases = 37;

std::string tranOf(int n) {
    char id[5];
    std::snprintf(id, sizeof id, "AR%02d", n);
    return id;
}

class BadAreas : public e2etest::SampleRegion {
  protected:
    BadAreas() { queueTables_ = true; }
    void SetUp() override {
        takeClusterEnvironment();
        SampleRegion::SetUp();
        if (HasFatalFailure()) return;
        addTestProgram("AREA");
        for (int n = 0; n < kCases; ++n)
            addStanza("TD", kovatest::transactionStanza(tranOf(n), "AREA"));
        addStanza("TD", kovatest::transactionStanza("ARZZ", "AREA"));
        addRegionControlProgram("COSTART");
        addStanza("TDD", kovatest::intrapartitionStanza("ARTD", "logical"));
        addSamples();
    }
    void TearDown() override {
        SampleRegion::TearDown();
        kovatest::pgDropQueueTables(region_.regionName());
    }
    void note(const std::string &line) const { std::ofstream(notes_, std::ios::app) << line << "\n"; }
    // Whether a line of the region's messages says that tran's task abended ASRA.
    bool abendedASRA(const std::string &text, const std::string &tran) const {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (line.find(messageName(0x0380F041u)) != std::string::npos &&
                line.find(tran) != std::string::npos && line.find("ASRA") != std::string::npos)
                return true;
        return false;
    }
    // Whether every case has ended one way or the other: abended ASRA, or come back.
    bool allEnded() const {
        const std::string text = messages();
        const auto seen = notes();
        for (int n = 0; n < kCases; ++n)
            if (!abendedASRA(text, tranOf(n)) && seen.count(tranOf(n) + ".resp") == 0) return false;
        return true;
    }
};

// The cases run once as they are and once with each command's text traced, which shows the program's areas.
class BadAreasTraced : public BadAreas, public ::testing::WithParamInterface<bool> {};

TEST_P(BadAreasTraced, EachAbendsItsTaskASRAAndTheServersAndTheRegionGoOn) {
    ASSERT_FALSE(HasFatalFailure());
    std::string list = "ARZZ";
    for (int n = 0; n < kCases; ++n)
        list += "," + tranOf(n);
    std::vector<std::string> args = tableArgs();
    args.push_back("MaxServer=3");
    if (GetParam()) {
        const std::string trace = region_.dataPath() + "/trace";
        ASSERT_EQ(mkdir(trace.c_str(), 0700), 0) << errno;
        args.insert(args.end(), {"TraceFlagMaster=on", "TraceFlagSystem=on", "TraceFlagAux=on",
                                 "TraceFlagExec=on", "TraceDirectorySystem=" + trace});
    }
    auto env = tableEnv();
    env.emplace_back("KOVATEST_START", list);
    startWith("COSTART", args, env);
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(noted("cases")) << console() << symptoms();
    EXPECT_EQ(notes()["cases"], std::to_string(kCases)) << "the program's table and the test agree";

    EXPECT_TRUE(kovatest::eventually([&] { return allEnded(); }, 60s)) << console();
    const std::string text = messages();
    auto seen = notes();
    std::set<std::string> pids;
    for (int n = 0; n < kCases; ++n) {
        const std::string tran = tranOf(n), what = tran + " " + seen[tran + ".case"];
        EXPECT_TRUE(abendedASRA(text, tran)) << what;
        EXPECT_EQ(seen.count(tran + ".resp"), 0u) << what << ": came back";
        if (seen.count(tran + ".pid") != 0) pids.insert(seen[tran + ".pid"]);
    }
    // Every server that ran a case still runs.
    std::set<std::string> live;
    for (const auto &[id, pid] : running("kovaas"))
        live.insert(std::to_string(pid));
    for (const std::string &pid : pids)
        EXPECT_EQ(live.count(pid), 1u) << "server " << pid << " ended\n" << console();
    for (const uint32_t id : {0x03C1606Du, 0x0E405015u})
        EXPECT_EQ(console().find(messageName(id)), std::string::npos) << messageName(id) << "\n" << console();

    note("t.go=1");
    ASSERT_TRUE(noted("good.done")) << console() << symptoms();
    auto n = notes();
    for (const char *k : {"good.ts", "good.readts", "good.td", "good.read", "good.sync"})
        EXPECT_EQ(n[k], "0") << k;
    EXPECT_EQ(state(), 1);
}

INSTANTIATE_TEST_SUITE_P(ExecTrace, BadAreasTraced, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "On" : "Off";
                         });

} // namespace e2e_areas_test
