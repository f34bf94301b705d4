// Queue commands, START and CANCEL shipped between two real regions over TCP/IP on 127.0.0.1: A's program
// ISQA works on B's TS queues, B's TD queue RTDQ and B's transaction STRT through A's remote definitions and
// by naming SYSID("RGB"); B's mirror runs each command.
#include "test/support/programregion.h"
#include "test/support/stanzas.h"
#include "test/support/tworegions.h"

#include <gtest/gtest.h>

#include <fstream>

namespace comfs_queues_tworegions_test {

const std::string COSTART = std::string(KOVA_COMFS_PROGRAMS) + "/../conco_programs/COSTART.so";

std::string remote(std::string stanza) {
    return kovatest::replaced(std::move(stanza), "RemoteSysId=\"\"", "RemoteSysId=\"RGB\"");
}

class ShippedQueues : public kovatest::TwoRegions {
  protected:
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
        envA_ = {{"KOVATEST_START", "ISQA"}};
        envB_ = {{"KOVATEST_START", "ISQD"}};
        startBoth({"StartupProgList=COSTART"});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(noted(b_, "disable.resp")) << consoles();
        ASSERT_EQ(notes(b_)["disable.resp"], "0") << consoles();
        std::ofstream(notesFile(a_), std::ios::app) << "go=1\n";
        ASSERT_TRUE(noted(a_, "done")) << consoles();
    }
};

// One pair of regions for every step (each start of the pair takes seconds).
// TS, through the remote definition and through SYSID: items numbered and rewritten in B, read back by item
// and by NEXT (the item after the last one read) into a SET buffer, ITEMERR past the last, QIDERR once
// deleted.
// TD: a 25-byte record read into 10 bytes is LENGERR with the full length; the queue then runs empty (QZERO);
// a DELETEQ of a queue B has disabled is ISCINVREQ.
// A START in A runs STRT in B with its data; a START an hour on gets B's request id, by which a CANCEL
// removes it in B, and a second CANCEL finds nothing (NOTFND).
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
}

} // namespace comfs_queues_tworegions_test
