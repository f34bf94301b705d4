// Queue commands, START and CANCEL shipped between two real regions over TCP/IP on the loopback network: A's
// program ISQA works on B's TS queues, B's TD queue RTDQ and B's transaction STRT through A's remote
// definitions and by naming SYSID("RGB"); B's mirror runs each command.
#include "comfs_region.h"

#include "test/support/programregion.h"
#include "test/support/stanzas.h"
#include "test/support/tworegions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

namespace comfs_queues_tworegions_test {

std::string hex(const std::string &text) {
    return comfstest::hex(reinterpret_cast<const uint8_t *>(text.data()), uint32_t(text.size()));
}

const std::string COSTART = std::string(KOVA_COMFS_PROGRAMS) + "/../conco_programs/COSTART.so";

std::string remote(std::string stanza) {
    return kovatest::replaced(std::move(stanza), "RemoteSysId=\"\"", "RemoteSysId=\"RGB\"");
}

class ShippedQueues : public kovatest::TwoRegions {
  protected:
    using Relay = kovatest::TcpRelay;
    std::mutex mutex_;
    std::vector<std::string> wire_; // "A " or "B " and each shipped message in hex, as they crossed

    void run() {
        addPrograms(KOVA_COMFS_PROGRAMS);
        addPrograms(COSTART);
        a_.addStanza("TD", kovatest::runningTransactionStanza("ISQA", "ISQA"));
        a_.addStanza("TD", remote(kovatest::transactionStanza("STRT", "ISQB")));
        a_.addStanza("TSD", remote(kovatest::replaced(kovatest::recoverableTSStanza("RTSQ0001"),
                                                      "RecoverFlag=yes", "RecoverFlag=no")));
        for (const char *q : {"RTDQ", "RDIS"}) {
            a_.addStanza("TDD", remote(kovatest::intrapartitionStanza(q, "none")));
            b_.addStanza("TDD", kovatest::intrapartitionStanza(q, "none"));
        }
        b_.addStanza("TD", kovatest::transactionStanza("STRT", "ISQB"));
        b_.addStanza("TD", kovatest::runningTransactionStanza("ISQD", "ISQD"));
        a_.addStanza("TD", remote(kovatest::transactionStanza("STRI", "ISQD")));
        b_.addStanza("TD", kovatest::transactionStanza("STRI", "ISQD"));
        envA_ = {{"KOVATEST_START", "ISQA"}};
        envB_ = {{"KOVATEST_START", "ISQD"}};
        relayAToB().watch([this](Relay::From from, std::vector<uint8_t> &m) {
            // The transmission header, a record's LL and id 12F2, the shipped message.
            if (m.size() > 16 && m[14] == 0x12 && m[15] == 0xF2) {
                std::lock_guard<std::mutex> hold(mutex_);
                wire_.push_back((from == Relay::From::Client ? "A " : "B ") +
                                comfstest::hex(m.data() + 16, uint32_t(m.size() - 16)));
            }
            return Relay::Verdict::Pass;
        });
        startBoth({"StartupProgList=COSTART"});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(noted(b_, "disable.resp")) << consoles();
        ASSERT_EQ(notes(b_)["disable.resp"], "0") << consoles();
        std::ofstream(notesFile(a_), std::ios::app) << "go=1\n";
        ASSERT_TRUE(noted(b_, "inquired")) << consoles();
        std::ofstream(notesFile(a_), std::ios::app) << "inquired=1\n";
        ASSERT_TRUE(noted(a_, "done")) << consoles();
    }
};

// One pair of regions for every step (each start of the pair takes seconds).
// TS, through the remote definition and through SYSID: items numbered and rewritten in B, read back by item
// and by NEXT (the item after the last one read) into a SET buffer, ITEMERR past the last, QIDERR once
// deleted.
// TD: a 25-byte record read into 10 bytes is LENGERR with the full length; the queue then runs empty (QZERO);
// a DELETEQ of a queue B has disabled is ISCINVREQ.
// A START in A runs STRT in B with its data; a START with INTERVAL(10203) waits in B's interval control with
// its data and gets B's request id, by which a CANCEL removes it in B, and a second CANCEL finds nothing
// (NOTFND). A relay on A's connection sees the requests and replies cross as bytes.
TEST_F(ShippedQueues, QueueCommandsStartAndCancelRunInB) {
    run();
    ASSERT_FALSE(HasFatalFailure());
    auto a = notes(a_);
    const std::pair<std::string, std::string> expected[] = {
        {"tsw1.resp", "0"},          {"tsw1.item", "1"},    {"tsw2.resp", "0"},
        {"tsw2.item", "2"},          {"tsrw.resp", "0"},    {"tsrw.item", "1"},
        {"tsr1.resp", "0"},          {"tsr1.length", "10"}, {"tsr1.count", "2"},
        {"tsr1.data", "rewritten!"}, {"tsr3.resp", "26"},   {"tsnext.resp", "0"},
        {"tsnext.data", "second"},   {"tsdel.resp", "0"},   {"tsgone.resp", "44"},
        {"sysw.resp", "0"},          {"sysw.item", "1"},    {"sysr.resp", "0"},
        {"sysr.data", "by sysid"},   {"sysdel.resp", "0"},
    };
    for (const auto &[key, value] : expected)
        EXPECT_EQ(a[key], value) << key << "\n" << consoles();

    EXPECT_EQ(a["tdw.resp"], "0") << consoles();
    EXPECT_EQ(a["tdshort.resp"], "22");
    EXPECT_EQ(a["tdshort.length"], "25");
    EXPECT_EQ(a["tdshort.data"], "twenty-fiv");
    EXPECT_EQ(a["tdrest.resp"], "23") << "QZERO at the end";
    EXPECT_EQ(a["tdsys.resp"], "0");
    EXPECT_EQ(a["tddis.resp"], "54") << "ISCINVREQ: DISABLED is not a condition of DELETEQ";

    EXPECT_EQ(a["start.resp"], "0") << consoles();
    ASSERT_TRUE(noted(b_, "strt.data")) << consoles();
    auto b = notes(b_);
    EXPECT_EQ(b["strt.resp"], "0");
    EXPECT_EQ(b["strt.data"], "twenty bytes of data");
    EXPECT_EQ(a["later.resp"], "0");
    EXPECT_EQ(a["later.data"].size(), 8u);
    EXPECT_NE(a["later.data"], a["start.data"]) << "each START has an id of its own";
    EXPECT_EQ(a["cancel.resp"], "0");
    EXPECT_EQ(a["again.resp"], "13");
    // B's interval control holds the later START with its data, due 1 h 2 min 3 s after it came, by the id A
    // got.
    EXPECT_EQ(b["ice.reqid"], a["later.data"]) << consoles();
    const long after = std::atol(b["ice.after"].c_str());
    EXPECT_TRUE(after <= 3723 && after > 3723 - 60) << b["ice.after"];
    EXPECT_EQ(b["ice.data"], "to be cancelled here");

    // The messages as they crossed, in this order among the others (B's START reply: its 8-byte id follows).
    const std::string RTSQ0001 = "D9 E3 E2 D8 F0 F0 F0 F1", RTDQ = "D9 E3 C4 D8", RDIS = "D9 C4 C9 E2";
    const std::string crossed[] = {
        "A 13 06 0A 0C 00 01 02 08 " + RTSQ0001 + " 02 00 01 " +
            hex("rewritten!"), // WRITEQ TS REWRITE ITEM 1
        "B 0C 06 0A 0A 00 03 02 00 00 02 00 01",
        "A 16 06 0A 04 00 01 02 08 " + RTSQ0001 + " 02 00 03 02 00 50", // READQ TS ITEM 3 INTO LENGTH 80
        "B 09 06 0A 0A 00 03 02 04 00",                                 // ITEMERR
        "A 0F 06 0A 10 00 01 01 04 " + RTDQ + " 02 00 50",              // READQ TD of the emptied queue
        "B 09 06 0A 0A 00 03 01 01 00",                                 // QZERO
        "A 0C 06 0A 06 00 01 01 04 " + RDIS,                            // DELETEQ TD
        "B 09 06 0A 0A 00 03 01 00 10",                                 // DISABLED
        "A 18 06 08 02 40 01 00 04 E2 E3 D9 E3 00 00 00 00 00 06 00 00 00 10 20 3C " +
            hex("to be cancelled here"),
        "B 10 06 08 04 00 01 00 08 ",
        "B 07 06 08 08 00 01 00", // CANCEL
        "B 07 06 08 08 00 01 01", // NOTFND
    };
    std::lock_guard<std::mutex> hold(mutex_);
    size_t at = 0;
    for (const std::string &e : crossed) {
        const bool prefix = e.back() == ' ';
        while (at < wire_.size() &&
               !(prefix ? wire_[at].rfind(e, 0) == 0 && wire_[at].size() == e.size() + 8 * 3 - 1
                        : wire_[at] == e))
            ++at;
        ASSERT_LT(at, wire_.size()) << "not seen in order: " << e;
        ++at;
    }
}

} // namespace comfs_queues_tworegions_test
