// Lines for CSMT that a task logs while it holds region mutexes: kept, and written in order once its last
// region mutex goes, so that no lock of the queue's write is taken under another; the room for them is
// bounded, and what did not fit is counted on CSMT.
#include "dam/td/test/damtd_region.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using namespace damtdtest;

// "The optional system queue %1$s is not defined.": one insert that tells the lines apart.
constexpr uint32_t kLine = 0x058250B6u;
// Lines lost beyond the kept room.
constexpr uint32_t kLost = 0x0E42E0E2u;

class TDHeldLines : public TDCommands {
  protected:
    void SetUp() override {
        TDCommands::SetUp();
        if (HasFatalFailure()) return;
        DamTD_Enable();
        for (int i = 0; i < 2; ++i) {
            void *block = nullptr;
            ASSERT_EQ(StoRE_RegionAllocate(sizeof(SupPR_Mutex), "QMVTMUTX", 22, &block), QMV_OK);
            mutex_[i] = static_cast<SupPR_Mutex *>(block);
            *mutex_[i] = SupPR_Mutex{};
            SupPR_MutexInit(mutex_[i], SUPPR_MUTEXTYPE_NONCRUCIAL, i == 0 ? "QMVT221M" : "QMVT222M");
        }
    }
    void TearDown() override {
        for (SupPR_Mutex *m : mutex_)
            if (m != nullptr) SupPR_MutexTerminate(m);
        TDCommands::TearDown();
    }
    std::string csmt() const { return file("CSMT.out"); }
    // The lines of CSMT that name this test's inserts, in order.
    std::vector<std::string> ours() const {
        std::vector<std::string> out;
        std::istringstream in(csmt());
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find("system queue T");
            if (at != std::string::npos) out.push_back(line.substr(at + 13, 3));
        }
        return out;
    }

    SupPR_Mutex *mutex_[2] = {};
};

// The lines wait for the outer mutex, not the inner one, and come in the order logged with the time they
// were logged; a line logged with no mutex held goes after them. Run again with the lock order recorded:
// nothing is taken under the test's own mutexes but the inner one.
TEST_F(TDHeldLines, ALineLoggedUnderRegionMutexesReachesCSMTInOrderOnceTheLastOneGoes) {
    const bool recorded = std::getenv("KOVA_TEST_HELDLINES_DIR") != nullptr;
    const std::string before = csmt();
    SupPR_MutexLockFP(mutex_[0]);
    SupER_Log(SUPER_CSMT, kLine, 1, "T01");
    SupPR_MutexLockFP(mutex_[1]);
    SupER_Log(SUPER_CSMT | SUPER_CONSOLE, kLine, 2, "T02");
    SupPR_MutexUnlockFP(mutex_[1]);
    EXPECT_EQ(csmt(), before) << "kept while the outer mutex is held";
    SupER_Log(SUPER_CSMT, kLine, 3, "T03");
    SupPR_MutexUnlockFP(mutex_[0]);
    EXPECT_EQ(ours(), (std::vector<std::string>{"T01", "T02", "T03"})) << csmt();
    SupER_Log(SUPER_CSMT, kLine, 4, "T04");
    EXPECT_EQ(ours(), (std::vector<std::string>{"T01", "T02", "T03", "T04"})) << csmt();
    if (recorded) return;

    // The same in a process of its own that records the pairs it takes.
    char dir[] = "/tmp/damtd-heldlines-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string filter = std::string("--gtest_filter=") +
                               testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
                               "." + testing::UnitTest::GetInstance()->current_test_info()->name();
    int status = -1;
    {
        kovatest::ScopedEnv order("KOVA_LOCK_ORDER_DIR", dir);
        kovatest::ScopedEnv mark("KOVA_TEST_HELDLINES_DIR", dir);
        char self[] = "/proc/self/exe";
        std::vector<char *> argv = {self, const_cast<char *>(filter.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ), 0);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    std::vector<std::string> pairs;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const std::string path = std::string(dir) + "/" + e->d_name;
            std::ifstream in(path);
            for (std::string line; std::getline(in, line);)
                if (line.rfind("QMVT22", 0) == 0) pairs.push_back(line);
            std::remove(path.c_str());
        }
        closedir(d);
    }
    rmdir(dir);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the recorded run passed";
    EXPECT_EQ(pairs, std::vector<std::string>{"QMVT221M QMVT222M"});
}

// A line beyond the room is counted, and the count goes to CSMT once after the lines that fit.
TEST_F(TDHeldLines, LinesBeyondTheKeptRoomAreCountedOnceAfterTheRest) {
    const std::string insert = "T" + std::string(400, 'x');
    SupPR_MutexLockFP(mutex_[0]);
    for (int i = 0; i < 60; ++i)
        SupER_Log(SUPER_CSMT, kLine, uint32_t(i), insert.c_str());
    SupPR_MutexUnlockFP(mutex_[0]);
    const std::string c = csmt();
    const size_t kept = ours().size();
    EXPECT_GT(kept, 20u);
    EXPECT_LT(kept, 60u);
    const size_t lost = c.find(kovatest::messageName(kLost));
    ASSERT_NE(lost, std::string::npos) << c;
    EXPECT_GT(lost, c.rfind("system queue T")) << "after the lines kept";
    EXPECT_NE(c.find(" " + std::to_string(60 - kept) + " lines", lost), std::string::npos) << c.substr(lost);
    EXPECT_EQ(c.find(kovatest::messageName(kLost), lost + 1), std::string::npos) << "said once";

    SupPR_MutexLockFP(mutex_[0]);
    SupER_Log(SUPER_CSMT, kLine, 61, "T61");
    SupPR_MutexUnlockFP(mutex_[0]);
    EXPECT_EQ(ours().back(), "T61") << "the room is free again";
    EXPECT_EQ(csmt().find(kovatest::messageName(kLost), lost + 1), std::string::npos);
}

} // namespace
