// The executive that reaches no partner: its answers, the call log (no password in it) and the script that
// replaces answers in order, bad lines skipped; and the end of a process that runs its thread of owed
// answers.
#include "platform/wexa/wexa.h"
#include "platform/wexa/test/wexa_peers.h"
#include "platform/wexa/wexa_net.h"

#include "platform/toolkit/ombrix.h"
#include "test/support/loopback.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

namespace {

// Whether a thread of this process has that name.
bool threadNamed(const char *name) {
    std::error_code ec;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm == name) return true;
    }
    return false;
}

std::string hex(const std::string &text) {
    std::string out;
    for (const unsigned char c : text) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

std::string childDir;

// This program started with KOVA_WEXA_EXIT_CHILD set: before the tests, it starts the executive, waits for
// its thread of owed answers and ends by exit(). With "asking" the thread is then asking a partner that
// does not answer for an acknowledgement it owes. An exit handler made before the start runs after the
// executive's own: it ends the process with 3 while that thread still runs.
struct ExitChild {
    ExitChild() {
        const char *mode = std::getenv("KOVA_WEXA_EXIT_CHILD");
        if (mode == nullptr) return;
        std::atexit([] {
            const bool left = threadNamed("wexa-owed");
            std::error_code ec;
            if (!childDir.empty()) std::filesystem::remove_all(childDir, ec);
            if (left) _exit(3);
        });
        int silent = -1;
        if (std::strcmp(mode, "asking") == 0) {
            char made[] = "/tmp/wexatest.XXXXXX";
            if (mkdtemp(made) == nullptr) _exit(6);
            childDir = made;
            // A partner's executive that takes connections and never answers: a listener that accepts none.
            int port = 0;
            silent = kovatest::listenOnLoopback(4, &port);
            if (silent < 0 || !WexaNet_KeepOutcomes(made) ||
                wexa_AddPartner("KOVAB", 0, ("tcp:127.0.0.1:" + std::to_string(port)).c_str()) != WEXA_OK)
                _exit(6);
            WexaNet_SetProver(&wexapeers::requester);
            // Owed for a minute already: asked for at the thread's first round.
            const std::string record = childDir + "/wexa_outcomes/K" + hex("KOVAB") + "-" + hex("UOW1");
            const int fd = open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            const timespec then[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
            if (fd < 0 || futimens(fd, then) != 0) _exit(6);
            close(fd);
        }
        if (wexa_Init("KOVAA") != WEXA_OK) _exit(4);
        for (int i = 0; i < 1000 && !threadNamed("wexa-owed"); ++i)
            usleep(10000);
        if (!threadNamed("wexa-owed")) _exit(5);
        pollfd p{silent, POLLIN, 0};
        if (silent >= 0 && poll(&p, 1, 10000) != 1) _exit(7); // the thread has reached the partner
        std::exit(0);
    }
} exitChild;

} // namespace

// The process ends by exit() while the executive's thread of owed answers runs, waiting for its next round
// or asking a partner that does not answer: the thread is stopped, its question cut short, and joined before
// the exit handlers made before it (the libraries' clean-ups) run.
TEST(WexaExit, TheThreadOfOwedAnswersIsJoinedBeforeTheProcessEnds) {
    for (const std::string mode : {"idle", "asking"}) {
        SCOPED_TRACE(mode);
        char self[] = "/proc/self/exe";
        char *argv[] = {self, nullptr};
        std::vector<std::string> env = {"KOVA_WEXA_EXIT_CHILD=" + mode};
        for (char **e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "KOVA_WEXA_", 10) != 0) env.emplace_back(*e);
        std::vector<char *> envp;
        for (std::string &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the thread outlived the exit; 4, 5: it did not start; 6, 7: "
                                             "the partner was not set up or not reached";
    }
}
