// A real region for restart tests: the test XA product as an XA definition every server loads (its files in
// the directory TASLU_TEST_RMDIR names), an install tree whose kovaas can run a child body of the test
// program once, the whole region killed at once as a machine failure would, and console lines looked for
// after a point.
#pragma once

#include "msg/msgids.h"
#include "test/support/kovatest.h"
#include "test/support/programregion.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace taslutest {

using namespace std::chrono_literals;
using kovatest::eventually;

class RestartRegion : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        rmDir_ = region_.dataPath() + "/xarm";
        ASSERT_EQ(mkdir(rmDir_.c_str(), 0700), 0);
        const std::string stanza = dir() + "/database/XAD/XAD.stanza";
        kovatest::writeFile(stanza, kovatest::readFile(stanza) +
                                        kovatest::xaStanza("XATEST", KOVA_TASLU_XATEST, rmDir_));
        setenv("TASLU_TEST_RMDIR", rmDir_.c_str(), 1);
    }
    // An install tree like the stage's whose kovaas runs the child body that "next-server" names once, when
    // asked, or the one that "as-ID" names once for the server of application id ID, and the real one
    // otherwise.
    void useInstallWithTestServer() {
        const std::string install = region_.dataPath() + "/install";
        ASSERT_EQ(mkdir(install.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((install + "/bin").c_str(), 0700), 0);
        for (const char *sub : {"", "/bin"}) {
            DIR *d = opendir((stage_ + sub).c_str());
            ASSERT_NE(d, nullptr);
            while (dirent *e = readdir(d)) {
                const std::string name = e->d_name;
                if (name == "." || name == ".." || (*sub == 0 && name == "bin") || name == "kovaas") continue;
                EXPECT_EQ(symlink((stage_ + sub + "/" + name).c_str(), (install + sub + "/" + name).c_str()),
                          0);
            }
            closedir(d);
        }
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        const std::string wrapper = install + "/bin/kovaas";
        kovatest::writeFile(wrapper,
                            "#!/bin/bash\nnext=\"$TASLU_TEST_RMDIR/next-server\"\n"
                            "[ -e \"$TASLU_TEST_RMDIR/as-$3\" ] && next=\"$TASLU_TEST_RMDIR/as-$3\"\n"
                            "if child=$(cat \"$next\" 2>/dev/null) && rm \"$next\" 2>/dev/null; then\n"
                            "  exec -a \"kovatest-child=$child\" " +
                                std::string(self) + " \"$@\"\nfi\nexec -a kovaas " + stage_ +
                                "/bin/kovaas \"$@\"\n");
        ASSERT_EQ(chmod(wrapper.c_str(), 0700), 0);
        realStage_ = stage_;
        stage_ = install; // the region's processes come from here
        setenv("KOVAPATH", install.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TASLU_TEST_RMDIR");
        if (!realStage_.empty()) setenv("KOVAPATH", realStage_.c_str(), 1);
        ProgramRegion::TearDown();
    }
    // A cold start whose first server holds the commit of a prepared unit of work: its id, and the
    // branch's key the product holds.
    void startWithHeldCommit(std::string *id, std::string *held) {
        useInstallWithTestServer();
        kovatest::writeFile(rmDir_ + "/next-server", "taslu_commit_held");
        start({"StartType=cold", "FileSystemType=Jorv", "MinServer=2", "MaxServer=8"});
        ASSERT_TRUE(running()) << console();
        *held = awaitHeld();
        ASSERT_FALSE(held->empty()) << console();
        *id = kovatest::readFile(rmDir_ + "/dying");
        // The start's recovery (which the start awaits) waits for the units of work of the last run alone:
        // a live server's held commit is none of them, and the wait does not run out on it.
        EXPECT_EQ(console().find(kovatest::messageName(kova::msg::QMV016102W)), std::string::npos)
            << console();
    }
    // The branch's key the test product holds inside its prepare or commit ("" when it holds none within a
    // minute): the product makes the file "held", then writes the line.
    std::string awaitHeld() const {
        std::string line;
        const bool whole = eventually(
            [&] {
                line = kovatest::readFile(rmDir_ + "/held");
                return !line.empty() && line.back() == '\n';
            },
            60s);
        return whole ? line : std::string();
    }
    // Kills the whole region at once, as a machine failure would, and removes what that leaves behind.
    // After crash(): the next start recovers the held commit of server id once, and the region runs.
    void expectCommittedOnceAtTheNextStart(const std::string &id, const std::string &held) {
        const size_t before = console().size();
        start({"FileSystemType=Jorv", "MinServer=2", "MaxServer=8"});
        EXPECT_TRUE(consoleLine(before, {kovatest::messageName(0x0402A104u), " " + id + " "}))
            << console().substr(before);
        EXPECT_TRUE(
            eventually([&] { return kovatest::readFile(rmDir_ + "/resolved") == "commit " + held; }, 30s))
            << console().substr(before);
        EXPECT_TRUE(running()) << console().substr(before);
        kill(main_, SIGHUP);
        EXPECT_EQ(exitCode(), 666 % 256) << console().substr(before);
        EXPECT_EQ(kovatest::readFile(rmDir_ + "/resolved"), "commit " + held) << "once";
    }
    // A line of the console after the first `from` characters that holds every one of parts.
    using ProgramRegion::consoleLine;
    bool consoleLine(size_t from, const std::vector<std::string> &parts) {
        return eventually(
            [&] {
                const std::string text = console().substr(from);
                for (size_t at = 0; at < text.size();) {
                    const size_t end = std::min(text.find('\n', at), text.size());
                    const std::string line = text.substr(at, end - at);
                    bool all = true;
                    for (const std::string &p : parts)
                        all = all && line.find(p) != std::string::npos;
                    if (all) return true;
                    at = end + 1;
                }
                return false;
            },
            60s);
    }

    std::string rmDir_, realStage_;
};

} // namespace taslutest
