// The executive that reaches no partner: its answers, the call log (no password in it) and the script that
// replaces answers in order, bad lines skipped.
#include "platform/wexa/wexa.h"

#include "platform/toolkit/ombrix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

class Wexa : public testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/wexatest.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        setenv("KOVA_WEXA_LOG", (dir_ + "/log").c_str(), 1);
        setenv("KOVA_WEXA_SCRIPT", (dir_ + "/script").c_str(), 1);
        wexa_Reset();
    }
    void TearDown() override {
        unsetenv("KOVA_WEXA_LOG");
        unsetenv("KOVA_WEXA_SCRIPT");
        wexa_Reset();
        unlink((dir_ + "/log").c_str());
        unlink((dir_ + "/script").c_str());
        rmdir(dir_.c_str());
    }
    void script(const std::string &text) {
        std::ofstream(dir_ + "/script") << text;
        wexa_Reset();
    }
    std::string log() {
        std::ifstream in(dir_ + "/log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir_;
};

} // namespace

TEST_F(Wexa, AnExecutiveThatReachesNoPartnerAnswersAsItsCallersRelyOn) {
    EXPECT_EQ(wexa_Init("NET.LU"), WEXA_OK);
    uint32_t a = 0, b = 0;
    ASSERT_EQ(wexa_CreateConvId(&a), WEXA_OK);
    ASSERT_EQ(wexa_CreateConvId(&b), WEXA_OK);
    EXPECT_NE(a, b);
    wexa_Attributes attributes{};
    attributes[6] = reinterpret_cast<uintptr_t>("USER1");
    attributes[7] = reinterpret_cast<uintptr_t>("SECRET");
    EXPECT_EQ(wexa_Allocate(a, "PARTNER", "CPMI", 2, &attributes, 0, 0, 0, nullptr), WEXA_UNKNOWN_PARTNER);
    ASSERT_EQ(wexa_AddPartner("PARTNER", 0x54, "alias"), WEXA_OK);
    EXPECT_EQ(wexa_Allocate(a, "PARTNER", "CPMI", 2, &attributes, 0, 0, 0, nullptr), WEXA_NO_SESSION);
    uint32_t state = 0;
    EXPECT_EQ(wexa_ExtractState(a, &state), WEXA_OK);
    EXPECT_EQ(state, 1u);
    EXPECT_EQ(wexa_Deallocate(a, 1), WEXA_OK);
    EXPECT_EQ(wexa_DestroyConvId(a), WEXA_OK);
    EXPECT_EQ(wexa_DeletePartner("PARTNER"), WEXA_OK);
    EXPECT_EQ(wexa_GwyDeleteLuEntry("/.:/kova/wexa/gateway/G1", "LU1"), WEXA_UNKNOWN_PARTNER);
    EXPECT_EQ(wexa_GwyCreateLuEntry("/.:/kova/wexa/gateway/G1", "LU1", "rl"), WEXA_OK);
    EXPECT_EQ(wexa_GwyDeleteLuEntry("/.:/kova/wexa/gateway/G1", "LU1"), WEXA_OK);
    EXPECT_EQ(wexa_Syncpoint(0), WEXA_OK) << "no transaction bound: nothing to end";
    const std::string text = log();
    EXPECT_NE(text.find("wexa_Init NET.LU\n"), std::string::npos) << text;
    EXPECT_NE(text.find("wexa_Allocate " + std::to_string(a) + " PARTNER CPMI 2 user=USER1"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << "a password in the log";
    EXPECT_NE(text.find("wexa_AddPartner PARTNER 0x54 alias\n"), std::string::npos) << text;
}

TEST_F(Wexa, TheScriptReplacesAnswersInOrderAndSkipsBadLines) {
    script("wexa_Syncpoint 0x7601A017\n"
           "garbage line\n"
           "wexa_Syncpoint nonsense\n"
           "wexa_GwyCreateTpnEntries 0 0b101\n"
           "wexa_GwyCreateLuEntry 0x7601A019\n"
           "wexa_Syncpoint 0x7601A045\n");
    EXPECT_EQ(wexa_Syncpoint(1), 0x7601A017u);
    EXPECT_EQ(wexa_Syncpoint(0), 0x7601A045u);
    EXPECT_EQ(wexa_Syncpoint(0), WEXA_OK) << "the script is used up";
    EXPECT_EQ(wexa_GwyCreateLuEntry("G", "LU", "rl"), WEXA_RETRY);
    EXPECT_EQ(wexa_GwyCreateLuEntry("G", "LU", "rl"), WEXA_OK);
    const char *names[] = {"CSM1", "\x01", "X"};
    uint32_t mask = 0;
    EXPECT_EQ(wexa_GwyCreateTpnEntries("G", "LU", "P", 3, names, &mask), WEXA_OK);
    EXPECT_EQ(mask, 5u);
    EXPECT_NE(log().find("wexa_GwyCreateTpnEntries G LU P 3 CSM1"), std::string::npos) << log();
}

namespace {
std::string stateLines;
uint32_t keepState(uint32_t, trace_Buffer *b) {
    char area[255];
    const uint32_t n = trace_FormatBuffer(b, sizeof area, area);
    stateLines.append(area + 4, n - 1).push_back('\n');
    return 0;
}
} // namespace

// The state dump goes to the trace facility's state class, a line per partner and per gateway LU entry.
TEST_F(Wexa, TheStateDumpDescribesPartnersAndGatewayEntriesAsStateTraceOutput) {
    ASSERT_EQ(wexa_AddPartner("NETA.LU1", 0, "ALIAS"), WEXA_OK);
    ASSERT_EQ(wexa_GwyCreateLuEntry("GW1", "LU9", "127.0.0.1"), WEXA_OK);
    const char *names[] = {"TPA", "TPB"};
    uint32_t failed = 0;
    ASSERT_EQ(wexa_GwyCreateTpnEntries("GW1", "LU9", "P", 2, names, &failed), WEXA_OK);
    stateLines.clear();
    ASSERT_EQ(trace_Register(TRACE_STATE_CLASS, keepState, 0), 0);
    EXPECT_EQ(wexa_DumpState(), WEXA_OK);
    trace_Unregister(TRACE_STATE_CLASS, keepState, 0);
    EXPECT_NE(stateLines.find("wexa: process " + std::to_string(getpid())), std::string::npos) << stateLines;
    EXPECT_NE(stateLines.find("1 partners, 1 LU entries\n"), std::string::npos) << stateLines;
    EXPECT_NE(stateLines.find("wexa: partner NETA.LU1\n"), std::string::npos) << stateLines;
    EXPECT_NE(stateLines.find("wexa: gateway GW1 LU LU9, 2 TPNs\n"), std::string::npos) << stateLines;
    stateLines.clear();
    wexa_DumpState();
    EXPECT_EQ(stateLines, "") << "nothing reaches a receiver that is gone";
}
