// Where the APPC library is looked for, and the SNA listener's start with and without it.
#include "com/sn/comsn.h"
#include "test/support/realregion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace comsnlib {

using namespace std::chrono_literals;
using kovatest::eventually;

// Checks how KOVA_SNA_APPC_LIBRARY is turned into a path, what the SNA calls answer when SNA is
// not set up, and how a region with an SNA listener starts. The first two groups call the library
// functions in the test process, while the last starts a real region and judges it by its console
// and processes. The fixture removes the setting after each test so that it cannot leak into the
// next.
class LibrarySetting : public ::testing::Test {
  protected:
    void TearDown() override { unsetenv("KOVA_SNA_APPC_LIBRARY"); }
    static std::string path() {
        // A success that wrote nothing would show up as "unset", while a refusal comes back as the
        // empty string.
        char p[512] = "unset";
        return SupOS_SNAAPPCLibraryPath(p, sizeof p) != 0 ? p : "";
    }
};

TEST_F(LibrarySetting, ABareNameIsLookedForInTheInstallTreeAndARelativeDirectoryNever) {
    unsetenv("KOVA_SNA_APPC_LIBRARY");
    std::string p = path();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p[0], '/') << p;
    EXPECT_EQ(p.substr(p.size() - std::string("/lib/wappc32.so").size()), "/lib/wappc32.so") << p;
    setenv("KOVA_SNA_APPC_LIBRARY", "appc.so", 1);
    p = path();
    EXPECT_EQ(p.substr(p.size() - std::string("/lib/appc.so").size()), "/lib/appc.so") << p;
    setenv("KOVA_SNA_APPC_LIBRARY", "/opt/appc/libappc.so", 1);
    EXPECT_EQ(path(), "/opt/appc/libappc.so");
    // A slash makes the name a path, and a path must then be absolute; it is not resolved against
    // the working directory or the install tree.
    for (const char *relative : {"./libappc.so", "lib/libappc.so", "../libappc.so"}) {
        setenv("KOVA_SNA_APPC_LIBRARY", relative, 1);
        EXPECT_EQ(path(), "") << relative;
    }
    // 601 characters do not fit the 512-byte buffer, and the path must be refused rather than cut
    // short.
    setenv("KOVA_SNA_APPC_LIBRARY", ("/" + std::string(600, 'a')).c_str(), 1);
    EXPECT_EQ(path(), "") << "too long";
    // Outside the SNA listener nothing is loaded while SNA is not set up.
    setenv("KOVA_SNA_APPC_LIBRARY", KOVA_TEST_APPC, 1);
    EXPECT_EQ(SupOS_LoadSNAAPPCLib(0), 0);
    EXPECT_EQ(SupOS_SNAAPPCLoaded(), 0);
}

TEST(NoSNASetUp, VerbsAndNodeQuestionsSaySNAIsNotSetUp) {
    // A recognisable start value, so that a write on the failing path would be noticed.
    uint32_t id = 0xCAFE;
    EXPECT_EQ(SupOS_SNACreateConvId(&id), 0x15A0010Cu);
    EXPECT_EQ(id, 0xCAFEu) << "the out value is untouched";
    // Starts non-null to prove that the call clears it, in contrast to the conversation id above.
    void *modes = &id;
    EXPECT_EQ(SupOS_SNAModeList("CON1:LU1\0", "", &modes), 0x15A0010Cu);
    EXPECT_EQ(modes, nullptr);
    // All start at 1; as the values are unsigned, a sum of 0 proves that each one was cleared.
    uint16_t a = 1, b = 1, c = 1, d = 1;
    EXPECT_EQ(SupOS_SNADisplayMode("LU1", "SNASVCMG", &a, &b, &c, &d), 0x15A0010Cu);
    EXPECT_EQ(a + b + c + d, 0);
}

class SNAListenerStart : public kovatest::RealRegion {};

TEST_F(SNAListenerStart, WithoutTheLibraryTheRegionHaltsU5810NamingIt) {
    addStanza("LD", kovatest::listenerStanza("SNAL", "SNA", 1));
    // The install tree has the library of platform/appc: a name it does not hold stands for a missing one.
    start({"StartType=cold", "FileSystemType=Jorv"}, {{"KOVA_SNA_APPC_LIBRARY", "kovanoappc.so"}});
    ASSERT_TRUE(consoleHas("U5810")) << console();
    const std::string text = console();
    const size_t said = text.find(kovatest::messageName(0x0E8A038Du));
    ASSERT_NE(said, std::string::npos) << text;
    // Searches only from the message to the end of its line, so the library's name elsewhere on
    // the console does not satisfy the check.
    EXPECT_NE(text.substr(said, text.find('\n', said) - said).find("kovanoappc.so"), std::string::npos)
        << text;
    // The halt message can appear before the process has ended, so the exit is waited for
    // separately.
    EXPECT_TRUE(eventually([&] { return exited(); }, 60s));
    EXPECT_NE(state(), 1);
}

TEST_F(SNAListenerStart, WithTheLibraryTheListenerRuns) {
    addStanza("LD", kovatest::listenerStanza("SNAL", "SNA", 1));
    start({"StartType=cold", "FileSystemType=Jorv"}, {{"KOVA_SNA_APPC_LIBRARY", KOVA_TEST_APPC}});
    ASSERT_TRUE(running()) << console();
    EXPECT_TRUE(eventually([&] { return running("kovasl").size() == 1; }, 30s)) << console();
    EXPECT_TRUE(eventually([&] { return consoleHas("QMV058469I"); }, 30s))
        << "the listener's library" << console();
    EXPECT_TRUE(consoleHas("QMV058457I")) << console();
    // Taken after the waits above, so the listener is up and an error from its start would already
    // be in the text.
    const std::string text = console();
    EXPECT_EQ(text.find("U5810"), std::string::npos);
    for (const char *error : {"QMV058476E", "QMV058127E", "QMV058228E", "QMV063001E"})
        EXPECT_EQ(text.find(error), std::string::npos) << error << text;
}

} // namespace comsnlib
