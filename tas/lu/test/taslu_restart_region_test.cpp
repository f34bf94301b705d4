// Restart of a real region: a server that dies inside the commit of a prepared unit of work is recovered at
// the next start by a recovery server under its id, and a normal shutdown leaves nothing to recover. The
// dying server is this test program, started by the application manager in place of one kovaas (an install
// tree whose kovaas hands the first start to it), with the test XA product of an XA definition every server
// loads; the product holds that server's commit for ever.
#include "hosts/hostjoin.h"
#include "sto/re/store.h"
#include "tas/lu/test/taslu_fixture.h"
#include "tas/ta/tasta.h"
#include "test/support/kovatest.h"
#include "test/support/realregion.h"

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using kovatest::eventually;

constexpr uint32_t kUnusedServer = 108; // an id no server of these regions takes

// Runs as an application server the application manager started (args: the server's argument vector),
// begins a unit of work with a YES voter and the XA product, asks the product to hold its commit and syncs:
// the PREPARED and COMMITTED records are on disk when the commit blocks.
KOVATEST_CHILD(taslu_commit_held) {
    std::vector<std::string> words = args;
    words[0] = "kovaas";
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    KOVATEST_CHILD_CHECK(kovaJoinRegion(int(argv.size()), argv.data(), SUPPR_PROCESSTYPE_APPSERV) == 0);
    TasLU_InitialiseAS();
    TCA *tca = TasTA_MyTCA();
    tca->TaskThread = drav_ThreadSelf();
    void *eib = nullptr;
    KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(100, nullptr, 14, &eib) == QMV_OK);
    std::memset(eib, 0, 100);
    tca->Task.EIBPtr = static_cast<EIB *>(eib);
    std::memcpy(tca->Task.UserId, "CRASHUSR", 9);
    std::memcpy(tca->Task.TranId, "CRSH", 5);
    TasLU_Start(0);
    Tid tid = tca->Task.TCA_TasLU.CurrentTid;
    taslutest::registrant().bareYes = true;
    const TasLU_Upcalls upcalls = taslutest::testUpcalls();
    KOVATEST_CHILD_CHECK(TasLU_Register(&tid, &upcalls, 0) == QMV_OK);
    const std::string rm = std::getenv("TASLU_TEST_RMDIR");
    kovatest::writeFile(rm + "/dying", std::to_string(tca->AppSrvId));
    kovatest::writeFile(rm + "/hold-commit." + std::to_string(getpid()), "");
    TasLU_ISyncpoint(0, 0);
    return 1; // the product never lets the commit return
}

class RestartRegion : public kovatest::RealRegion {
  protected:
    void SetUp() override {
        RealRegion::SetUp();
        rmDir_ = region_.dataPath() + "/xarm";
        ASSERT_EQ(mkdir(rmDir_.c_str(), 0700), 0);
        const std::string stanza = dir() + "/database/XAD/XAD.stanza";
        kovatest::writeFile(stanza, kovatest::readFile(stanza) +
                                        "XATEST:\nGroupName=\"\"\nActivateOnStartup=yes\n"
                                        "ResourceDescription=\"\"\nAmendCounter=0\n"
                                        "Permanent=no\nSwitchLoadFile=\"" KOVA_TASLU_XATEST "\"\nXAOpen=\"" +
                                        rmDir_ + "\"\nXAClose=\"\"\nXASerialize=all_operations\n\n");
        setenv("TASLU_TEST_RMDIR", rmDir_.c_str(), 1);
    }
    // An install tree like the stage's whose kovaas runs the dying server once, when asked, and the real one
    // otherwise.
    void useInstallWithDyingServer() {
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
                            "#!/bin/bash\nif rm \"$TASLU_TEST_RMDIR/next-server-dies\" 2>/dev/null; then\n"
                            "  exec -a kovatest-child=taslu_commit_held " +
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
        RealRegion::TearDown();
    }
    // Kills the whole region at once, as a machine failure would, and removes what that leaves behind.
    void crash() {
        kill(-main_, SIGKILL);
        waitpid(main_, nullptr, 0);
        reaped_ = true;
        EXPECT_TRUE(eventually([&] { return kovatest::sessionProcesses(main_).empty(); }, 10s));
        for (const std::string &name : shmObjects())
            unlink(("/dev/shm/" + name).c_str());
        // What the operator clears before starting a region that died with its machine.
        unlink((dir() + "/region_lock").c_str());
        unlink((dir() + "/region.Dynamicinfo").c_str());
    }
    // A line of the console after the first `from` characters that holds every one of parts.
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

TEST_F(RestartRegion, AServerKilledInsideTheCommitOfAPreparedUnitOfWorkIsRecoveredOnceAtTheNextStart) {
    useInstallWithDyingServer();
    kovatest::writeFile(rmDir_ + "/next-server-dies", "");
    start({"StartType=cold", "FileSystemType=Jorv", "MinServer=2", "MaxServer=8"});
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(eventually([&] { return access((rmDir_ + "/held").c_str(), F_OK) == 0; }, 60s)) << console();
    const std::string id = kovatest::readFile(rmDir_ + "/dying");
    const std::string held = kovatest::readFile(rmDir_ + "/held");
    ASSERT_FALSE(id.empty());
    crash();
    EXPECT_EQ(access((rmDir_ + "/resolved").c_str(), F_OK), -1) << "nothing was resolved before the crash";

    const size_t before = console().size();
    start({"FileSystemType=Jorv", "MinServer=2", "MaxServer=8"});
    EXPECT_TRUE(consoleLine(before, {kovatest::messageName(0x04029100u)})) << console().substr(before);
    EXPECT_TRUE(consoleLine(before, {kovatest::messageName(0x0402E124u), " " + id + " ", "CRSH", "CRASHUSR"}))
        << console().substr(before);
    EXPECT_TRUE(consoleLine(before, {kovatest::messageName(0x0402A104u), " " + id + " "}))
        << console().substr(before);
    // The commit ran once, in the recovery server; the branch is no longer prepared.
    EXPECT_TRUE(
        eventually([&] { return kovatest::readFile(rmDir_ + "/resolved") == "commit " + held; }, 30s));
    EXPECT_TRUE(running()) << console().substr(before);
    EXPECT_EQ(running("kovaas").count(id), 1u) << "the recovery server goes on as a server of the region";
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(kovatest::readFile(rmDir_ + "/resolved"), "commit " + held);
}

TEST_F(RestartRegion, AfterANormalShutdownTheOldLogsAreTruncatedAndNoRecoveryServerStarts) {
    start({"StartType=cold", "FileSystemType=Jorv", "MinServer=1", "MaxServer=8"});
    ASSERT_TRUE(running()) << console();
    kill(main_, SIGHUP);
    ASSERT_EQ(exitCode(), 666 % 256);
    // The log of a server of that run that no server of the next one takes.
    const std::string old = dir() + "/log/" + std::to_string(kUnusedServer) + ".log";
    kovatest::writeFile(old, std::string(64, 'x'));
    const size_t before = console().size();
    start({"FileSystemType=Jorv", "MinServer=1", "MaxServer=8"});
    ASSERT_TRUE(running()) << console().substr(before);
    struct stat st;
    ASSERT_EQ(stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    const std::string text = console().substr(before);
    EXPECT_EQ(text.find(kovatest::messageName(0x04029100u)), std::string::npos) << text;
    EXPECT_EQ(text.find(kovatest::messageName(0x0402A104u)), std::string::npos) << text;
    EXPECT_EQ(running("kovaas").count(std::to_string(kUnusedServer)), 0u);
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256);
}

} // namespace
