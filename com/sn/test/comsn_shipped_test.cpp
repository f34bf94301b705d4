// Function shipping between two real regions over their SNA nodes: A's program SNFS LINKs B's PROG2 and
// reads and updates B's file through A's local_sna connection WXB, and gets what the same work gives over
// kova_tcp (RGB); a node lost while B's mirror runs the request ends A's LINK SYSIDERR, and once the node
// is back the next request goes through.
#include "com/dl/comdl.h"
#include "com/sn/test/comsn_pair.h"
#include "dam/fi/test/damfi_table_region.h"
#include "tas/ta/tasta_tca.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <csignal>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace comsn_shipped_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr long SYSIDERR = 53;

class ShippedOverSNA : public comsnpair::SNAPair {
  protected:
    void TearDown() override {
        SNAPair::TearDown();
        fctest::outside("DROP TABLE IF EXISTS kova." + table_ + " CASCADE");
    }
    // Both regions over SNA, A's SNFS transactions shipping to sysid.
    void startPair(const std::string &sysid) {
        fctest::makeKeyTable(table_);
        ASSERT_FALSE(HasFatalFailure());
        addPrograms(KOVA_COMSN_PROGRAMS "/SNFS.so");
        addPrograms(KOVA_COMFS_PROGRAMS "/PROG2.so");
        for (const char *tran : {"SFLK", "SFSR", "SFRD", "SFUC", "SFUB", "SFHD", "SFBG"})
            a_.addStanza("TD", "\n" + kovatest::transactionStanza(tran, "SNFS"));
        // Neither a back end nor the mirror nor started by a partner: not offered to SNA partners.
        b_.addStanza(
            "TD", "\n" + kovatest::replaced(kovatest::transactionStanza("SFNO", "PROG2"), "comms_link|", ""));
        a_.addStanza("FD", kovatest::fileStanza("REMF", "", 40, "ACCTS", sysid));
        b_.addStanza("FD", kovatest::fileStanza("ACCTS", table_));
        overSNA();
        envA_.push_back({"KOVATEST_SNFS_SYSID", sysid});
        // PROG2 notes the sync level of its mirror's conversation (and the partner's code page and platform).
        envB_.push_back({"KOVATEST_SYNCLEVEL_AT", std::to_string(offsetof(ComDL_Attributes_t, SyncLevel))});
        envB_.push_back(
            {"KOVATEST_CODEPAGE_AT", std::to_string(offsetof(TCA, Task.TCA_ComFS.Area.PartnerCodePage))});
        envB_.push_back(
            {"KOVATEST_PLATFORM_AT", std::to_string(offsetof(TCA, Task.TCA_ComFS.Area.PartnerPlatform))});
        envB_.push_back({"KOVATEST_TRANID_AT", std::to_string(offsetof(TCA, Task.TranId))});
        envB_.push_back({"KOVA_SNA_THREAD_POOL_SIZE", "3"}); // below the pool's least
        extraB_ = {"MaxServer=4"};                           // PROG2 holds its server while it waits
        startBoth();
        ASSERT_FALSE(HasFatalFailure());
        awaitListeners();
    }
    // Runs transaction tran of A to its end.
    void runA(const char *tran) {
        const kovatest::Ran ran = rpcc(a_, {"run", tran});
        ASSERT_EQ(ran.exit, 0) << ran.out << ran.err << consoles();
    }
    std::string table_ = "T146S" + std::to_string(getpid());
};

class ShippedBoth : public ShippedOverSNA, public testing::WithParamInterface<const char *> {};

// The same LINK, READ and unit of work over kova_tcp and over SNA: the COMMAREA comes back as PROG2 left it,
// the record read is B's, and B's record is changed by the committed update and not by the backed-out one.
TEST_P(ShippedBoth, ALinkAReadAndAnUpdateCommittedAndBackedOutGiveTheSameResults) {
    startPair(GetParam());
    ASSERT_FALSE(HasFatalFailure());
    runA("SFLK");
    EXPECT_EQ(noteOf(a_, "link.resp"), 0) << consoles();
    EXPECT_EQ(notes(a_)["link.head"], "MARKED");
    EXPECT_EQ(noteOf(a_, "link.marked"), 1);
    EXPECT_EQ(notes(b_)["prog2.tran"], "SFLK") << consoles(); // B's mirror runs it under A's transaction id
    // Neither provider carries sync level SYNCPOINT: the mirror's conversation is at CONFIRM.
    EXPECT_EQ(noteOf(b_, "prog2.synclevel"), COMDL_SYNCLEVEL_CONFIRM) << consoles();

    // With SYNCONRETURN the mirror commits and ends the conversation after the program.
    runA("SFSR");
    EXPECT_EQ(noteOf(a_, "onreturn.resp"), 0) << consoles();
    EXPECT_EQ(notes(a_)["onreturn.head"], "MARKED");

    runA("SFRD");
    EXPECT_EQ(noteOf(a_, "read.resp"), 0) << consoles();
    EXPECT_EQ(notes(a_)["read.record"], fctest::record(2));

    const std::string before = fctest::rowsOutside(table_);
    runA("SFUB");
    auto a = notes(a_);
    EXPECT_EQ(a["update.read"] + a["update.rewrite"] + a["update.sync"], "000") << consoles();
    EXPECT_TRUE(kovatest::eventually([&] { return fctest::rowsOutside(table_) == before; }, 30s))
        << fctest::rowsOutside(table_);

    runA("SFUC");
    a = notes(a_);
    EXPECT_EQ(a["update.read"] + a["update.rewrite"] + a["update.sync"], "000") << consoles();
    std::string changed = fctest::record(1);
    changed.replace(8, std::string::npos, 32, 'z');
    const std::string row = fctest::rowOf(changed);
    EXPECT_TRUE(
        kovatest::eventually([&] { return fctest::rowsOutside(table_).rfind(row + ",", 0) == 0; }, 30s))
        << fctest::rowsOutside(table_) << consoles();
}

INSTANTIATE_TEST_SUITE_P(OverKovaTcpAndSNA, ShippedBoth, testing::Values("RGB", "WXB"));

// The transactions B's SNA listener asked its node for, one line each: how often each was named.
std::map<std::string, int> offered(const std::string &console) {
    std::map<std::string, int> named;
    std::istringstream lines(console);
    const std::string said = "receives allocations for transaction ";
    for (std::string line; std::getline(lines, line);)
        if (const size_t at = line.find(said);
            at != std::string::npos && line.find("QMV058472I") != std::string::npos)
            ++named[line.substr(at + said.size(), line.find('.', at) - at - said.size())];
    return named;
}

// A's LINK allocates at sync level CONFIRM (SNA carries no SYNCPOINT) to the mirror transaction CPMI at B's
// LU. B's listener, with no wildcard, asked for each transaction offered to partners once and said so
// once; the mirror runs in an application server while the listener holds its conversation, so every verb
// of the mirror goes through the listener's workers, whose idle limit is the setting kept at its least of
// 6. A COMMAREA of 32000 bytes, shipped whole through them, comes back intact.
TEST_F(ShippedOverSNA, TheMirrorIsAttachedAsCPMIAndServedThroughTheListenersWorkers) {
    startPair("WXB");
    ASSERT_FALSE(HasFatalFailure());
    const std::string console = b_.console();
    size_t once = 0;
    for (size_t at = console.find("QMV058470I"); at != std::string::npos;
         at = console.find("QMV058470I", at + 1))
        ++once;
    EXPECT_EQ(once, 1u) << console;
    const std::map<std::string, int> named = offered(console);
    EXPECT_EQ(named.count("CPMI"), 1u) << console;
    EXPECT_EQ(named.count("SFNO"), 0u) << console;
    for (const auto &[tran, times] : named)
        EXPECT_EQ(times, 1) << tran;
    const size_t pool = console.find("QMV063010I");
    EXPECT_TRUE(pool != std::string::npos &&
                console.substr(pool, console.find('\n', pool) - pool).find(" up to 6 idle ") !=
                    std::string::npos)
        << console;

    runA("SFBG");
    EXPECT_EQ(noteOf(a_, "big.resp"), 0) << consoles();
    EXPECT_EQ(noteOf(a_, "big.marked"), 1) << consoles();
    EXPECT_EQ(noteOf(a_, "big.intact"), 1) << consoles();
    EXPECT_EQ(noteOf(b_, "prog2.length"), 32000) << consoles();
    EXPECT_EQ(notes(b_)["prog2.mirror"], "CPMI") << consoles();
    EXPECT_EQ(noteOf(b_, "prog2.synclevel"), COMDL_SYNCLEVEL_CONFIRM) << consoles();
    // A's first allocation asked for SYNCPOINT; its refusal and the allocation again at CONFIRM say nothing.
    EXPECT_FALSE(std::regex_search(a_.messages(), std::regex("QMV[0-9]{6}[EW]/"))) << a_.messages();
    // The mirror's process is an application server, not the listener.
    const pid_t mirror = pid_t(noteOf(b_, "prog2.process"));
    bool server = false;
    for (const auto &[identity, pid] : b_.running("kovaas"))
        server = server || pid == mirror;
    EXPECT_TRUE(server) << mirror;
    const std::map<std::string, pid_t> listeners = b_.running("kovasl");
    EXPECT_FALSE(listeners.empty());
    for (const auto &[identity, pid] : listeners)
        EXPECT_NE(pid, mirror) << identity;
}

// B's node killed while B's mirror runs the LINK: A's LINK ends SYSIDERR (the partner cannot be reached,
// EIBRCODE 0x04) and does not hang; once the node runs again a LINK goes through.
TEST_F(ShippedOverSNA, ANodeLostMidRequestEndsItSysiderrAndTheNextRequestGoesThrough) {
    startPair("WXB");
    ASSERT_FALSE(HasFatalFailure());
    const kovatest::Ran scheduled = rpcc(a_, {"schedule", "SFHD", "", "", "async"});
    ASSERT_EQ(scheduled.exit, 0) << scheduled.out << scheduled.err << consoles();
    ASSERT_TRUE(noted(b_, "prog2.pid")) << consoles();
    const Clock::time_point killed = Clock::now();
    nodeB_->stop(SIGKILL);
    ASSERT_TRUE(noted(a_, "hold.resp")) << consoles();
    EXPECT_LT(Clock::now() - killed, 40s);
    EXPECT_EQ(noteOf(a_, "hold.resp"), SYSIDERR) << consoles();
    EXPECT_EQ(noteOf(a_, "hold.rcode1"), 4) << consoles();
    std::ofstream(notesFile(b_), std::ios::app) << "prog2.release=1\n";

    ASSERT_TRUE(nodeB_->start());
    long resp = -1;
    for (const auto until = Clock::now() + 90s; Clock::now() < until && resp != 0;) {
        runA("SFLK");
        resp = noteOf(a_, "link.resp");
        if (resp != 0) std::this_thread::sleep_for(1s);
    }
    EXPECT_EQ(resp, 0) << consoles();
    EXPECT_EQ(notes(a_)["link.head"], "MARKED");
}

} // namespace
} // namespace comsn_shipped_test
