// The RPC listener of a started region, called from a shell with kovarpcc over the local transport and TCP:
// scheduling and running a C program as a transaction, the results of refused requests, the principal, the
// region state query, kills, TPNs, and the listener's end with the region.
#include "com/rl/comrl_section.h"

#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kovatest::eventually;

struct Output {
    int exit = -1;
    std::string text;
};

class RpcListener : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_COMRL_PROGRAMS);
        addStanza("TD", kovatest::transactionStanza("HELO", "HELO"));
        std::string disabled = kovatest::transactionStanza("DISA", "HELO");
        disabled.replace(disabled.find("EnableStatus=enabled"), 20, "EnableStatus=disabled");
        addStanza("TD", disabled);
        addStanza("TD", kovatest::transactionStanza("WAIT", "WAIT"));
        addStanza("TD", kovatest::transactionStanza("CHAT", "HELO"));
    }

    // The region's endpoint map directory, made by its start-up under its data path.
    std::string mapDir() const {
        for (const auto &e : std::filesystem::recursive_directory_iterator(region_.dataPath()))
            if (e.is_directory() && e.path().filename() == "epmap") return e.path().string();
        return "";
    }

    // kovarpcc with args after -r REGION: its exit code and standard output.
    Output rpcc(const std::vector<std::string> &args) {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        const std::string map = mapDir();
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            setenv("KOVA_EPMAP_DIR", map.c_str(), 1);
            std::vector<std::string> all = {stage_ + "/bin/kovarpcc", "-r", region_.regionName()};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char *> argv;
            for (std::string &a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        Output o;
        char buf[4096];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
            o.text.append(buf, size_t(n));
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        o.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return o;
    }
    static std::string field(const Output &o, const std::string &name) {
        const size_t at = o.text.find(name + "=");
        if (at == std::string::npos) return "<none>";
        const size_t from = at + name.size() + 1;
        return o.text.substr(from, o.text.find('\n', from) - from);
    }
    size_t ran() const {
        std::ifstream in(notes_);
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            n += line == "helo=1";
        return n;
    }
};

TEST_F(RpcListener, SchedulesRunsAndAnswersFromAShellUntilTheRegionEnds) {
    startWith("");
    ASSERT_TRUE(running()) << console();

    // A synchronous schedule returns after the transaction ran, over either transport.
    Output o = rpcc({"schedule", "HELO", "", "", "sync"});
    ASSERT_EQ(o.exit, 0) << o.text << console();
    EXPECT_EQ(field(o, "result"), "0") << o.text;
    EXPECT_NE(field(o, "taskno"), "0");
    EXPECT_EQ(ran(), 1u);
    o = rpcc({"-t", "schedule", "HELO", "", "", "sync"});
    EXPECT_EQ(field(o, "result"), "0") << o.text;
    EXPECT_EQ(ran(), 2u);
    EXPECT_EQ(field(rpcc({"schedule", "HELO", "", "", "async"}), "result"), "0");
    EXPECT_TRUE(eventually([&] { return ran() == 3; }, 30s));

    // Refusals: no such transaction, an empty id, a disabled one.
    EXPECT_EQ(field(rpcc({"schedule", "NONE"}), "result"), "3");
    EXPECT_EQ(field(rpcc({"schedule", ""}), "result"), "3");
    EXPECT_EQ(field(rpcc({"schedule", "DISA"}), "result"), "4");
    EXPECT_EQ(field(rpcc({"schedule", "TOOLONG"}), "result"), "6");

    o = rpcc({"run", "HELO"});
    EXPECT_EQ(field(o, "result"), "0") << o.text;
    EXPECT_EQ(field(o, "notwaited"), "0");
    EXPECT_EQ(field(o, "output"), "");
    EXPECT_EQ(ran(), 4u);

    EXPECT_EQ(field(rpcc({"getprincipal"}), "principal"), "/.:/kova/" + region_.regionName());
    o = rpcc({"query", "0"});
    EXPECT_EQ(field(o, "result"), "0");
    EXPECT_EQ(field(o, "state"), "1");
    o = rpcc({"query", "2"});
    EXPECT_EQ(field(o, "result"), "-1");
    EXPECT_EQ(field(o, "message"), "Server Got Unkown request");
    EXPECT_TRUE(consoleHas("QMV041017W"));
    EXPECT_EQ(field(rpcc({"kill", "999999"}), "result"), "6");
    EXPECT_EQ(field(rpcc({"tpn", "\\ZZ"}), "result"), "2");
    EXPECT_TRUE(consoleLine({"QMV041008E", "0xZZ"}));

    // After a normal shutdown no listener is found any more and the region ended cleanly.
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
    EXPECT_TRUE(eventually([&] { return kovatest::sessionProcesses(main_).empty(); }, 30s));
    EXPECT_EQ(rpcc({"query", "0"}).exit, 1);
    EXPECT_EQ(console().find("ComRL"), std::string::npos) << console();
}

// A listener of two calls keeps one for asynchronous calls: while a run waits for its transaction, the next
// run is only scheduled (NotWaited), except for CHAT, which always waits.
TEST_F(RpcListener, ARunBeyondTheSynchronousShareIsNotWaitedForButChatIs) {
    startWith("", {"RPCListenerThreads=2"});
    ASSERT_TRUE(running()) << console();
    Output waiting;
    std::thread first([&] { waiting = rpcc({"run", "WAIT"}); });
    const bool started = noted("wait");
    if (started) {
        Output o = rpcc({"run", "HELO"});
        EXPECT_EQ(field(o, "result"), "0") << o.text;
        EXPECT_EQ(field(o, "notwaited"), "1");
        EXPECT_TRUE(eventually([&] { return ran() == 1; }, 30s));
        o = rpcc({"run", "CHAT"});
        EXPECT_EQ(field(o, "result"), "0") << o.text;
        EXPECT_EQ(field(o, "notwaited"), "0");
        EXPECT_EQ(ran(), 2u);
    }
    kovatest::writeFile(notes_ + ".release", "");
    first.join();
    ASSERT_TRUE(started) << console();
    EXPECT_EQ(field(waiting, "result"), "0") << waiting.text;
    EXPECT_EQ(field(waiting, "notwaited"), "0");
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
    std::remove((notes_ + ".release").c_str());
}

TEST(RpcListenerLimits, MaxCallsAndTheShares) {
    struct Case {
        uint16_t threads, maxServer;
        const char *multiple;
        uint32_t max;
    } cases[] = {{0, 20, nullptr, 200},
                 {0, 20, "", 200},
                 {0, 20, "0", 200},
                 {0, 20, "3", 60},
                 {1500, 1, nullptr, 1000},
                 {0, 200, nullptr, 1000},
                 {0, 2, "99999999999999999999", 1000},
                 {5, 20, nullptr, 5}};
    for (const Case &c : cases)
        EXPECT_EQ(ComRL_MaxCalls(c.threads, c.maxServer, c.multiple), c.max)
            << c.threads << " " << c.maxServer << " " << (c.multiple ? c.multiple : "unset");
}

} // namespace
