// FEPI on a real 3270 application: two sample regions, A's LU0 listener mapping the target PARTNERB to B's
// TN3270 gateway kovatnd (on B's address). A's sample SCRP allocates from its pool, signs on at B's sign-on
// screen, runs B's account inquiry and writes the fields it read to CSMT: the balance stands at the map's
// BALANCE field. A wrong password: what A reads is B's refusal. B's gateway stopped while A's FEPK holds a
// conversation: FEPK's next RECEIVE fails with the lost session's code, A's connection is lost (QMV109042),
// and it is acquired again once the gateway is back.
#include "test/e2e/e2e_region.h"

#include "test/support/gateway.h"
#include "test/support/stanzas.h"
#include "test/support/tcppartner.h"
#include "test/support/tworegions.h"

#include "msg/msgids.h"
#include "sup/pr/suppr_pwhash.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace e2e_fepi_test {

using namespace std::chrono_literals;
using kovatest::eventually;
using kovatest::RegionRun;

class FEPIFrontEnd : public kovatest::TwoRegions {
  protected:
    void SetUp() override {
        TwoRegions::SetUp();
        if (HasFatalFailure()) return;
        for (RegionRun *r : {&a_, &b_}) {
            e2etest::addPairSamples(*r, table(*r));
            ASSERT_FALSE(HasFatalFailure());
        }
        char hash[SUPPR_PWHASH_SIZE];
        ASSERT_EQ(SupPR_HashPassword("clerk1", hash), 0u);
        b_.addStanza("UD", kovatest::userStanza("CLERK", hash, "", "1", "none"));
        // A's LU0 listener: the APPL PARTNERB is B's gateway.
        gatewayPort_ = kovatest::freeTcpPort(ADDRESS_B);
        std::string lu0 = kovatest::listenerStanza("LU0L", "LU0", 1);
        lu0.insert(lu0.size() - 1, "OpenInitParmString=\"PARTNERB=" + std::string(ADDRESS_B) + ":" +
                                       std::to_string(gatewayPort_) + "\"\n");
        a_.addStanza("LD", lu0);
        const std::filesystem::path program = std::filesystem::path(KOVA_E2E_PROGRAMS) / "FEPK.so";
        addPrograms(program.string());
        a_.addStanza("TD", kovatest::transactionStanza("FEPK", "FEPK"));
        signOnWith("CLERK clerk1\n");
    }
    void TearDown() override {
        gateway_.stop(SIGTERM);
        TwoRegions::TearDown();
        for (RegionRun *r : {&a_, &b_})
            e2etest::outside("DROP TABLE IF EXISTS kova." + table(*r));
    }
    std::string table(const RegionRun &r) const {
        return std::string(&r == &a_ ? "E2EFA" : "E2EFB") + std::to_string(getpid());
    }
    static std::string csmt(const RegionRun &r) { return kovatest::readFile(r.dir() + "/data/CSMT.out"); }
    // The sample's sign-on file in A, as an operator makes it: the region's user's alone.
    void signOnWith(const std::string &line) {
        const std::string path = a_.dir() + "/SCRAPE.signon";
        std::filesystem::remove(path);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << path;
        EXPECT_EQ(write(fd, line.data(), line.size()), ssize_t(line.size()));
        close(fd);
    }
    // B's gateway on B's address and the port A's definition names, without the first-input limit.
    int startGateway() {
        return gateway_.start(b_.stage_, b_.region_.regionName(), b_.region_.dataPath() + "/kova_tmp/epmap",
                              [this] { return b_.console(); },
                              {"-a", ADDRESS_B, "-p", std::to_string(gatewayPort_), "-f", "0"},
                              {"KOVA_REGISTRY=" + b_.region_.registryFile()});
    }
    // SCRP run once in A: what it wrote to CSMT.
    std::string runScrape() {
        const size_t from = csmt(a_).size();
        const kovatest::Ran o = rpcc(a_, {"schedule", "SCRP", "", "", "async"});
        EXPECT_EQ(o.exit, 0) << o.out << o.err << consoles();
        EXPECT_TRUE(eventually([&] { return csmt(a_).find("SCRP: done", from) != std::string::npos; }, 120s))
            << csmt(a_).substr(from) << consoles();
        return csmt(a_).substr(from);
    }
    // Whether text has the line (the queue's lines may end in CR LF).
    static bool hasLine(const std::string &text, const std::string &line) {
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            if ((at == 0 || text[at - 1] == '\n') &&
                (at + line.size() == text.size() || text[at + line.size()] == '\r' ||
                 text[at + line.size()] == '\n'))
                return true;
        return false;
    }
    void note(const std::string &key) const { std::ofstream(notesFile(a_), std::ios::app) << key << "=1\n"; }

    kovatest::Gateway gateway_;
    int gatewayPort_ = 0;
};

TEST_F(FEPIFrontEnd, SignsOnAtThePartnersGatewayReadsItsInquiryAndOutlivesTheGatewaysEnd) {
    startBoth();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(startGateway(), gatewayPort_) << b_.console();

    // Signed on, the inquiry's map for ACCT0002: the balance B's table holds, at the BALANCE field (its
    // attribute at 6,10, its text from 6,11).
    std::string text = runScrape();
    const std::string balance =
        e2etest::outside("SELECT convert_from(balance, 'UTF8') FROM kova." + table(b_) +
                         " WHERE acctno = convert_to('ACCT0002', 'UTF8')");
    ASSERT_FALSE(balance.empty());
    EXPECT_NE(text.find("signed on as CLERK"), std::string::npos) << text;
    EXPECT_TRUE(hasLine(text, "SCRP: 1,29 ACCOUNT INQUIRY")) << text;
    EXPECT_TRUE(hasLine(text, "SCRP: 3,11 ACCT0002")) << text;
    EXPECT_TRUE(hasLine(text, "SCRP: 6,11 " + std::to_string(std::stol(balance)))) << balance << "\n" << text;
    EXPECT_EQ(text.find("clerk1"), std::string::npos) << "the password is never shown";

    // A wrong password: A reads B's refusal.
    signOnWith("CLERK wrong1\n");
    text = runScrape();
    EXPECT_NE(text.find("NOTAUTH 70/2"), std::string::npos) << text;
    EXPECT_NE(text.find("SCRP: the partner did not sign the user on"), std::string::npos) << text;
    EXPECT_EQ(text.find("ACCOUNT INQUIRY"), std::string::npos) << text;

    // The gateway ends while FEPK holds a conversation.
    const kovatest::Ran o = rpcc(a_, {"schedule", "FEPK", "", "", "async"});
    ASSERT_EQ(o.exit, 0) << o.out << o.err;
    ASSERT_TRUE(noted(a_, "fepk.held")) << consoles();
    auto n = notes(a_);
    EXPECT_EQ(n["fepk.acqstatus"], "69") << "acquired";
    EXPECT_EQ(n["fepk.alloc.resp"] + "/" + n["fepk.first.resp"], "0/0");
    EXPECT_NE(n["fepk.first.flength"], "0") << "a screen's record";
    EXPECT_EQ(n["fepk.first.end"], "0") << "a whole record";
    EXPECT_EQ(n["fepk.issue.resp"] + "/" + n["fepk.issue.resp2"], "16/1003") << "not supported";
    EXPECT_EQ(gateway_.stop(SIGTERM), 0);
    note("fepk.go");
    ASSERT_TRUE(noted(a_, "fepk.lost.resp")) << consoles();
    n = notes(a_);
    EXPECT_EQ(n["fepk.lost.resp"] + "/" + n["fepk.lost.resp2"], "16/1013") << "INVREQ: the session was lost";
    EXPECT_TRUE(eventually(
        [&] {
            return kovatest::readFile(a_.dir() + "/data/CSZL.out")
                       .find(kovatest::messageName(kova::msg::QMV109042E)) != std::string::npos;
        },
        30s))
        << kovatest::readFile(a_.dir() + "/data/CSZL.out");
    ASSERT_EQ(startGateway(), gatewayPort_) << b_.console();
    note("fepk.back");
    EXPECT_TRUE(eventually([&] { return notes(a_).count("fepk.reacquired") != 0; }, 120s)) << consoles();
    EXPECT_EQ(notes(a_)["fepk.reacquired"], "1") << kovatest::readFile(a_.dir() + "/data/CSZL.out");
}

} // namespace e2e_fepi_test
