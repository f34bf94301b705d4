// Stage I, two sample regions over TCP/IP on 127.0.0.1 as the demo and doc/intersystem.md define them: A's
// sample ASKB LINKs RBALANCE, defined remote on RGB, so that B's mirror runs BALANCE over B's own ACCOUNTS;
// the COMMAREA comes back with the account; ASKB's READ of RACCOUNT, defined remote too, reads B's ACCOUNTS
// by function shipping; and BALANCE's abend for an account B does not hold comes back
// and abends ASKB with its transaction dump. Then stage K on that dump: kovadump lists it whole.
#include "test/e2e/e2e_region.h"
#include "test/e2e/e2e_tools.h"

#include "test/support/stanzas.h"
#include "test/support/tworegions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace e2e_two_regions_test {

using namespace std::chrono_literals;

class TwoSampleRegions : public kovatest::TwoRegions {
  protected:
    void SetUp() override {
        TwoRegions::SetUp();
        if (HasFatalFailure()) return;
        for (kovatest::RegionRun *r : {&a_, &b_}) {
            // The samples bring the SQL runtime's XA definition of their own: the pair's goes.
            const std::string xad = r->dir() + "/database/XAD/XAD.stanza";
            std::string text = kovatest::readFile(xad);
            text.erase(text.rfind("KOVAPG:\n"));
            std::ofstream(xad, std::ios::trunc) << text;
            const std::string add = r->stage_ + "/samples/add-samples.sh '" + r->dir() + "' '" +
                                    kovatest::pgConnInfo() + "' " + table(*r);
            ASSERT_EQ(std::system(add.c_str()), 0) << add;
        }
        std::string remote = kovatest::programStanza("RBALANCE", "BALANCE");
        remote = kovatest::replaced(remote, "RemoteSysId=\"\"", "RemoteSysId=\"RGB\"");
        a_.addStanza("PD", kovatest::replaced(remote, "RemoteName=\"\"", "RemoteName=\"BALANCE\""));
        // RACCOUNT: the samples' ACCOUNTS of B, by the samples' own definition made remote.
        const std::string fds = kovatest::readFile(a_.stage_ + "/samples/stanzas/FD.stanza");
        const size_t at = fds.find("ACCOUNTS:\n");
        ASSERT_NE(at, std::string::npos);
        std::string file = fds.substr(at, fds.find("\n\n", at) + 2 - at);
        for (const auto &[from, to] :
             std::vector<std::pair<std::string, std::string>>{{"ACCOUNTS:", "RACCOUNT:"},
                                                              {"RemoteSysId=\"\"", "RemoteSysId=\"RGB\""},
                                                              {"RemoteName=\"\"", "RemoteName=\"ACCOUNTS\""},
                                                              {"OpenStatus=open", "OpenStatus=closed"},
                                                              {"BaseName=\"@TABLE@\"", "BaseName=\"\""},
                                                              {"IndexName=\"@TABLE@X\"", "IndexName=\"\""},
                                                              {"KeyLen=0", "KeyLen=8"},
                                                              {"RecordSize=0", "RecordSize=34"}})
            file = kovatest::replaced(file, from, to);
        a_.addStanza("FD", file);
        e2etest::monitorAll(a_.dir());
    }
    void TearDown() override {
        TwoRegions::TearDown();
        for (kovatest::RegionRun *r : {&a_, &b_})
            e2etest::outside("DROP TABLE IF EXISTS kova." + table(*r));
    }
    std::string table(const kovatest::RegionRun &r) const {
        return std::string(&r == &a_ ? "E2EIA" : "E2EIB") + std::to_string(getpid());
    }
    // kovarpcc -r REGION args against region r.
    kovatest::Ran rpcc(const kovatest::RegionRun &r, const std::vector<std::string> &args) const {
        std::vector<std::string> all = {r.stage_ + "/bin/kovarpcc", "-r", r.region_.regionName()};
        all.insert(all.end(), args.begin(), args.end());
        return kovatest::runCaptured(all, {"KOVA_REGISTRY=" + r.region_.registryFile(),
                                           "KOVA_EPMAP_DIR=" + r.region_.dataPath() + "/kova_tmp/epmap"});
    }
    static std::string csmt(const kovatest::RegionRun &r) {
        return kovatest::readFile(r.dir() + "/data/CSMT.out");
    }
};

TEST_F(TwoSampleRegions, ALinkToARemoteProgramRunsInThePartnerAndItsAbendComesBackWithADump) {
    startBoth();
    ASSERT_FALSE(HasFatalFailure());
    const kovatest::Ran o = rpcc(a_, {"run", "ASKB"});
    EXPECT_EQ(o.exit, 4) << "ASKB abends: " << o.out << o.err << consoles();
    EXPECT_NE(o.out.find("abend=BALN"), std::string::npos) << o.out;
    EXPECT_NE(csmt(a_).find("ASKB: the partner holds ACCT0002 for Alan Turing with 1000"), std::string::npos)
        << csmt(a_) << consoles();
    EXPECT_NE(csmt(a_).find("ASKB: READ of RACCOUNT found ACCT0003 for Grace Hopper with 500"),
              std::string::npos)
        << "a READ shipped to B: " << csmt(a_) << consoles();
    EXPECT_EQ(csmt(a_).find("ASKB: LINK"), std::string::npos) << "no LINK failed: " << csmt(a_);
    EXPECT_TRUE(kovatest::eventually(
        [&] {
            const std::string m = a_.messages();
            return m.find(kovatest::messageName(0x0380F041u)) != std::string::npos &&
                   m.find("BALN") != std::string::npos;
        },
        60s))
        << consoles();

    // Stage K: the transaction dump of ASKB's abend, listed whole by kovadump.
    const std::string dump = a_.dir() + "/dumps/dir1/BALN0001.dmp01";
    ASSERT_TRUE(kovatest::eventually(
        [&] { return a_.messages().find(kovatest::messageName(0x0D00501Cu)) != std::string::npos; }, 60s))
        << consoles();
    const kovatest::Ran summary = e2etest::runTool(a_.stage_, "kovadump", {"--summary", dump});
    EXPECT_EQ(summary.exit, 0) << summary.err;
    EXPECT_FALSE(summary.out.empty());
    const kovatest::Ran whole = e2etest::runTool(a_.stage_, "kovadump", {dump});
    EXPECT_EQ(whole.exit, 0) << whole.err;
    EXPECT_NE(whole.out.find("ASKB"), std::string::npos) << "the dump is of ASKB's task";
}

} // namespace e2e_two_regions_test
