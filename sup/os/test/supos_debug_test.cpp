// Debugger attach through the engine library: loading from KOVA_IDEBUG_LIBPATH or the install tree, the
// calls the engine gets, and the attached and started state through refusals, a missing entry, faults
// inside the engine and detaches with and without the task's debug record.
#include "sup/os/supos_debug.h"

#include "base/procwords.h"
#include "pin/db/pindb.h"
#include "platform/debugger/kovaidebug.h"
#include "sup/os/supos_traceback.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::string variantDir(const char *variant) {
    char self[PATH_MAX] = "";
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir(self, n > 0 ? size_t(n) : 0);
    return dir.substr(0, dir.rfind('/')) + "/idebug/" + variant;
}

class DebugAttach : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("KOVA_IDEBUG_LIBPATH");
        PinDB_DebuggerHost = inet_addr("127.1.2.3");
        PinDB_DebuggerPort = 4711;
        TasTA_TheTCA = nullptr;
    }
    void TearDown() override {
        SupOS_UnLoadDebug();
        unsetenv("KOVA_IDEBUG_LIBPATH");
        TasTA_TheTCA = nullptr;
    }
    void use(const char *variant) { setenv("KOVA_IDEBUG_LIBPATH", variantDir(variant).c_str(), 1); }
    // What the engine loaded from dir was asked, or "" when it is not loaded.
    static std::string calls(const std::string &dir) {
        void *h = dlopen((dir + "/" + KOVA_IDEBUG_LIBRARY).c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h == nullptr) return "";
        auto fn = reinterpret_cast<KovaIDebugCallsFn>(dlsym(h, KOVA_IDEBUG_CALLS));
        std::string text = fn != nullptr ? fn() : "";
        dlclose(h);
        return text;
    }
};

// The install tree ships no engine: an attach fails and the program would run undebugged. The tests'
// recording engine is found by path.
TEST_F(DebugAttach, TheInstallShipsNoEngineAndOneNamedByPathIsLoaded) {
    kovatest::TempRegion region;
    ASSERT_EQ(SupPR_InitNames(region.regionName().c_str()), 0u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SupOS_AttachDebug(), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to load debugger library"),
              std::string::npos);
    EXPECT_EQ(SupOS_IsDebuggerAttached(), 0);
    use("record");
    ASSERT_EQ(SupOS_LoadDebug(), 1);
    ASSERT_EQ(SupOS_AttachDebug(), 1);
    EXPECT_EQ(SupOS_IsDebuggerAttached(), 1);
    EXPECT_EQ(SupOS_StartDebug(), 1);
    EXPECT_EQ(SupOS_IsDebuggerStarted(), 1);
    EXPECT_EQ(SupOS_DetachDebug(), 1);
    EXPECT_EQ(SupOS_IsDebuggerAttached(), 0);
    EXPECT_EQ(SupOS_IsDebuggerStarted(), 0); // after any detach, even when start had been called
    EXPECT_EQ(calls(variantDir("record")), "attach 0 12 127.1.2.3 4711 120\nstart 0 0\ndetach 0\n");
}

// A debugger elsewhere than this machine would get the server's region memory: the engine is not asked.
TEST_F(DebugAttach, OnlyADebuggerOfThisMachineIsAttached) {
    use("record");
    PinDB_DebuggerHost = inet_addr("10.1.2.3");
    testing::internal::CaptureStderr();
    EXPECT_EQ(SupOS_AttachDebug(), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to attach to debugger. error: 13"),
              std::string::npos);
    EXPECT_EQ(SupOS_IsDebuggerAttached(), 0);
    EXPECT_EQ(calls(variantDir("record")), "");
}

TEST_F(DebugAttach, AttachLoadsTheEngineFirstAndTheLibraryStaysLoaded) {
    use("refusing");
    EXPECT_EQ(SupOS_AttachDebug(), 0); // refused: error 10061
    EXPECT_EQ(SupOS_IsDebuggerAttached(), 0);
    EXPECT_EQ(SupOS_AttachDebug(), 0);
    EXPECT_EQ(calls(variantDir("refusing")),
              "attach 0 12 127.1.2.3 4711 120\nattach 0 12 127.1.2.3 4711 120\n");
}

TEST_F(DebugAttach, LibraryWithoutDetachIsUnloadedAndAttachFails) {
    use("nodetach");
    EXPECT_EQ(SupOS_LoadDebug(), 0);
    EXPECT_EQ(calls(variantDir("nodetach")), ""); // unloaded again
    EXPECT_EQ(SupOS_AttachDebug(), 0);
    EXPECT_EQ(SupOS_IsDebuggerAttached(), 0);
    EXPECT_EQ(SupOS_DetachDebug(), 0); // no detach entry
    setenv("KOVA_IDEBUG_LIBPATH", "/nonexistent", 1);
    EXPECT_EQ(SupOS_LoadDebug(), 0);
    EXPECT_EQ(SupOS_AttachDebug(), 0);
}

TEST_F(DebugAttach, ExceptionInsideTheEngineIsCaughtAndReported) {
    char pattern[] = "/tmp/kovadbgXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    char old[PATH_MAX];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(pattern), 0);
    dce_install_program_check_handlers(); // as every region process has them
    SupOS_LoadSymbolEngine();
    use("faulty");
    EXPECT_EQ(SupOS_AttachDebug(), 0);
    EXPECT_EQ(SupOS_IsDebuggerAttached(), 1); // the engine's own answer was never seen: it counts as given
    const std::string traceback = std::string(pattern) + "/kova" + std::to_string(getpid()) + ".traceback";
    EXPECT_NE(kovatest::readFile(traceback).find("EXCEPTION_ACCESS_VIOLATION"), std::string::npos);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SupOS_StartDebug(), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Exception Caught\n"), std::string::npos);
    EXPECT_EQ(SupOS_IsDebuggerStarted(), 0);
    EXPECT_EQ(SupOS_DetachDebug(), 1);
    EXPECT_EQ(SupOS_IsDebuggerAttached(), 0);
    EXPECT_EQ(chdir(old), 0);
    EXPECT_EQ(std::system(("rm -rf '" + std::string(pattern) + "'").c_str()), 0);
}

TEST_F(DebugAttach, DetachMarksTheTasksDebugRecordOnlyWhenTheEngineAgreed) {
    // The task control area and the record live in region memory: both below 4 GiB.
    void *low = mmap(nullptr, 16384, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    ASSERT_NE(low, MAP_FAILED);
    auto *tca = static_cast<TCA *>(low);
    auto *record = reinterpret_cast<PinDB_TaskDebugRecord *>(static_cast<char *>(low) + 12288);
    record->State = 2;
    record->Kind = 2;
    std::strcpy(record->Name, "TRN1");
    tca->Perm.DebugConfig = record;
    TasTA_TheTCA = tca;

    use("refusing");
    ASSERT_EQ(SupOS_LoadDebug(), 1);
    EXPECT_EQ(SupOS_DetachDebug(), 0); // refused (5): flags cleared, the record left as it is
    EXPECT_EQ(record->State, 2u);
    SupOS_UnLoadDebug();

    use("record");
    ASSERT_EQ(SupOS_AttachDebug(), 1);
    EXPECT_EQ(SupOS_DetachDebug(), 1);
    EXPECT_EQ(record->State, 1u);
    TasTA_TheTCA = nullptr;
    munmap(low, 16384);
}

TEST(DebuggerAddress, HostAndPortComeFromTheDisplayText) {
    PinDB_DebuggerHost = 0;
    PinDB_DebuggerPort = 0;
    PinDB_SeperateIPandPort("192.168.7.9:8001");
    EXPECT_EQ(PinDB_DebuggerHost, inet_addr("192.168.7.9"));
    EXPECT_EQ(PinDB_DebuggerPort, 8001);
    PinDB_SeperateIPandPort("localhost:x");
    EXPECT_EQ(PinDB_DebuggerHost, inet_addr("127.0.0.1"));
    EXPECT_EQ(PinDB_DebuggerPort, 0);
    PinDB_SeperateIPandPort("no-port-here");
    EXPECT_EQ(PinDB_DebuggerHost, inet_addr("127.0.0.1")); // unchanged
    PinDB_SeperateIPandPort("no.such.host.invalid:5");
    EXPECT_EQ(PinDB_DebuggerHost, 0xFFFFFFFFu);
    EXPECT_EQ(PinDB_DebuggerPort, 5);
}

} // namespace
