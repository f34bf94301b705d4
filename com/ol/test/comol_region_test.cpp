// An open listener of a started region: the region's listener manager starts oltest from a listener
// definition with Protocol open; oltest registers its entry and request blocks, and the region's normal
// shutdown calls its stop callback once with 1, after which its clean-up leaves nothing of it behind.
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using kovatest::eventually;

std::string besideThisProgram(const std::string &name) {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? size_t(n) : 0);
    return path.substr(0, path.rfind('/') + 1) + name;
}

class OpenListenerRegion : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        output_ = region_.dataPath() + "/oltest.out";
        addStanza("LD", kovatest::openListenerStanza("OLTEST", besideThisProgram("oltest"),
                                                     "-o " + output_ + " -n 7"));
    }
    std::string output() const {
        std::ifstream f(output_);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::string output_;
};

TEST_F(OpenListenerRegion, TheShutdownCallsTheStopCallbackOnceAndTheListenersCleanUpFreesItsEntry) {
    startWith("");
    ASSERT_TRUE(running()) << console();
    // An entry, seven request blocks and the four blocks they own.
    ASSERT_TRUE(eventually([&] { return output().find("registered ") != std::string::npos; }, 60s))
        << output() << console();
    EXPECT_NE(output().find(" blocks 12\n"), std::string::npos) << output();

    kill(main_, SIGHUP); // a normal shutdown
    EXPECT_EQ(exitCode(), 666 % 256) << console();
    const std::string out = output();
    EXPECT_NE(out.find("stop 1 calls 1\n"), std::string::npos) << out << console();
    EXPECT_NE(out.find("cleaned live 0 registered 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("again unchanged 1\n"), std::string::npos) << out;
    const std::string text = console();
    EXPECT_EQ(text.find("ends after an error"), std::string::npos) << text;
    EXPECT_FALSE(std::regex_search(text, std::regex("QMV[0-9]{6}[EW]/"))) << text;
}

} // namespace
