// The uninstall of a partner that CCIN installed while a task of the region still uses its entry, between
// two real regions over TCP/IP on the loopback network: B holds no definition of A, so A's first LINK
// installs A in B under the sysid A's name gives; B's mirror of that LINK holds on, and the loss of A's
// connection has B remove the entry.
#include "test/support/stanzas.h"
#include "test/support/kovatest.h"
#include "test/support/tworegions.h"
#include "msg/msgids.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace comcl_purge_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string FS_PROGRAMS = std::string(KOVA_COMCL_PROGRAMS) + "/../comfs_programs/";
const std::string COSTART = std::string(KOVA_COMCL_PROGRAMS) + "/../conco_programs/COSTART.so";

class PartnerPurge : public kovatest::TwoRegions {
  protected:
    static size_t said(const std::string &text, uint32_t id) {
        const std::string name = kovatest::messageName(id);
        return kovatest::occurrences(text, name);
    }
    // A's FSP1, started with A, LINKs with "hold" once told to go: B's mirror waits in PROG2.
    void holdB() {
        std::ofstream(notesFile(a_), std::ios::app) << "go=1\n";
        ASSERT_TRUE(noted(b_, "prog2.pid")) << consoles();
    }
};

// A killed while B's mirror of its LINK holds A's entry in use: B's removal of the entry retries the delete
// for a minute, then force-purges the mirror, and the entry goes within seconds, without the "could not be
// deleted" error.
TEST_F(PartnerPurge, AMirrorHoldingAnUninstalledPartnersEntryIsPurgedAndTheEntryGoes) {
    bDefinesA_ = false;
    const std::string sysId = derivedSysId(luName(a_));
    addPrograms(std::string(KOVA_COMCL_PROGRAMS) + "/CLPQ.so");
    for (const char *program : {"FSP1", "PROG2"})
        addPrograms(FS_PROGRAMS + program + ".so");
    addPrograms(COSTART);
    a_.addStanza("TD", kovatest::runningTransactionStanza("FSP1", "FSP1"));
    b_.addStanza("TD", kovatest::transactionStanza("CLPQ", "CLPQ"));
    envA_ = {{"KOVATEST_START", "FSP1"}, {"KOVATEST_FSP1", "hold"}};
    envB_ = {{"KOVATEST_PURGE_SYSID", sysId}};
    extraB_ = {"MinServer=4", "MaxServer=4"};
    startBoth({"StartupProgList=COSTART"});
    ASSERT_FALSE(HasFatalFailure());
    holdB();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(b_.console().find("Connection " + sysId + " is installed"), std::string::npos) << consoles();
    ASSERT_EQ(kill(a_.main_, SIGKILL), 0);
    a_.crash();
    const Clock::time_point lost = Clock::now();
    EXPECT_TRUE(kovatest::eventually([&] { return said(b_.console(), kova::msg::QMV014046I) >= 1; }, 120s))
        << consoles();
    EXPECT_GT(Clock::now() - lost, 55s) << "the delete is retried for a minute first";
    EXPECT_TRUE(kovatest::eventually(
        [&] {
            rpcc(b_, {"run", "CLPQ"});
            return notes(b_).count("clpq.gone") == 1;
        },
        30s))
        << b_.messages();
    EXPECT_EQ(said(b_.messages(), kova::msg::QMV042043I), 13u) << b_.messages();
    EXPECT_EQ(said(b_.messages(), kova::msg::QMV042044E), 0u) << b_.messages();
}

} // namespace comcl_purge_test
