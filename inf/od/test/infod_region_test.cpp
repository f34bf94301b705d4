// HELP in a real region from a task without a terminal: no help can be given (TERMERR), and a key too long
// abends the task.
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

class HelpRegion : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_INFOD_PROGRAMS);
        addStarter(KOVA_INFOD_PROGRAMS);
        addStanza("TD", kovatest::transactionStanza("HLPT", "HLPT"));
    }
};

TEST_F(HelpRegion, WithoutATerminalHelpAnswersTermerrAndAKeyOf64BytesAbendsTheTask) {
    startWith("COSTART", {"PCDump=no", "ABDump=no"}, {{"KOVATEST_START", "HLPT"}});
    ASSERT_TRUE(noted("help.long")) << console();
    ASSERT_TRUE(
        kovatest::eventually([&] { return messages().find("abend code A57A") != std::string::npos; }, 60s))
        << messages();
    auto n = notes();
    for (const char *key : {"cedf", "cemt", "63"}) {
        EXPECT_EQ(n[std::string("help.") + key], "81") << key;
        EXPECT_EQ(n[std::string("help2.") + key], "0") << key;
    }
    EXPECT_EQ(n.count("help.64"), 0u) << "the task ended in the abend";
    EXPECT_NE(messages().find("(strlen(Key) < INFOD_HELP_CMD_KEY_SIZE)"), std::string::npos) << messages();
}

} // namespace
