// Debugger attach in a real region that allows debugging: a debug tool's configuration through the
// configuration entry from a transaction, the attach at the start of the configured transaction's program
// through the tests' recording engine, a program no debugger may be attached to, a configuration for another
// user refused, and a region without an engine, where the program runs undebugged.
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kovatest::messageName;

class DebugRegion : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_PINDB_PROGRAMS);
        addStarter(KOVA_PINDB_PROGRAMS);
        addStanza("UD", kovatest::userStanza("DBGU", ""));
        for (const auto &[tran, program] : {std::pair{"DBCF", "DBCF"}, {"DBAT", "DBAT"}, {"DBKJ", "KJWX"}})
            addStanza("TD", kovatest::runningTransactionStanza(tran, program));
    }
    // Starts the region with debugging allowed and the engines of dir; the start-up program STARTs DBCF.
    void startDebugging(const std::string &engines) {
        startWith(
            "COSTART", {"MinServer=1", "MaxServer=2", "AllowDebugging=yes", "DefaultUserId=\"DBGU\""},
            {{"KOVATEST_START", "DBCF"}, {"KOVATEST_DBUSER", "DBGU"}, {"KOVA_IDEBUG_LIBPATH", engines}});
        ASSERT_TRUE(running()) << console();
    }
};

TEST_F(DebugRegion, AConfiguredTransactionIsAttachedAndOthersAreNot) {
    startDebugging(KOVA_IDEBUG_RECORD);
    ASSERT_TRUE(noted("again.message")) << console() << messages();
    auto n = notes();
    // Switched on, then free with their debuggers' pids; the region is configured.
    EXPECT_EQ(n["on.configured"], "24");
    EXPECT_EQ(n["on.status"], "0");
    EXPECT_EQ(n["pids.status"], "0");
    // A task configures only for its own user.
    EXPECT_EQ(n["foreign.configured"], "0");
    EXPECT_NE(n["foreign.message"].find(messageName(0x1A06E1B9u)), std::string::npos) << n["foreign.message"];
    EXPECT_TRUE(consoleLine({messageName(0x1A06E1B9u), "DBGU", "OTHR", "DBKJ"}));
    // DBAT's program start attached the server to the debugger of the transaction's block, which is now in
    // use.
    EXPECT_EQ(n["at.calls"], "attach 0 12 127.0.0.1 8001 120;");
    EXPECT_EQ(n["again.configured"], "0");
    EXPECT_NE(n["again.message"].find(messageName(0x1A0300C1u)), std::string::npos) << n["again.message"];
    // KJWX runs undebugged.
    ASSERT_TRUE(noted("kj.ran"));
    EXPECT_TRUE(consoleLine({messageName(0x1A054151u), "KJWX"}));
    // Every level of every program start was found: no definition is said to be missing.
    for (uint32_t id : {0x1A019065u, 0x1A01C071u, 0x1A01D075u, 0x1A01F07Du, 0x1A020081u})
        EXPECT_EQ(messages().find(messageName(id)), std::string::npos) << messages();
    EXPECT_EQ(state(), 1);
}

// The install ships no engine: the attach fails, the block is free again and the program runs.
TEST_F(DebugRegion, WithoutAnEngineTheProgramRunsUndebugged) {
    startDebugging(dir() + "/no-engine");
    ASSERT_TRUE(noted("again.message")) << console() << messages();
    auto n = notes();
    EXPECT_EQ(n["at.calls"], "none");
    // The block was freed with its debugger's pid: the switch-on replaces that debugger.
    EXPECT_EQ(n["again.configured"], "8");
    EXPECT_NE(n["again.message"].find(messageName(0x1A049124u)), std::string::npos) << n["again.message"];
    EXPECT_EQ(state(), 1);
}

} // namespace
