// Temporary storage in a real region of two application servers, C programs as transactions: items one
// server wrote read in the other, one read cursor shared by two programs, the template's model queues, the
// last item, and a full task-shared pool (NOSUSPEND at once, a wait past the deadlock time-out, a wait that
// ends when space comes back).
#include "test/support/programregion.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;
using kovatest::eventually;
using kovatest::messageName;
using kovatest::programStanza;
using kovatest::transactionStanza;

class TSRegion : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_DAMTS_PROGRAMS);
        for (const char *tran : {"TSB", "TSC", "TSW"})
            addStanza("TD", transactionStanza(tran, tran));
        addStanza("TD", kovatest::transactionWithTimeout("TSN", "TSN", 1));
    }
    void note(const std::string &line) const { std::ofstream(notes_, std::ios::app) << line << "\n"; }
};

TEST_F(TSRegion, QueuesAreSharedByTheServersAndAFullPoolIsWaitedFor) {
    startWith("TSA", {"MinServer=2", "MaxServer=2", "MaxTSHPool=2097152"});
    ASSERT_TRUE(eventually([&] { return notes().count("a.full.items") == 1; }, 120s)) << console();
    auto n = notes();
    EXPECT_EQ(n["a.q1.resp"], "0");
    EXPECT_EQ(n["a.q1.item"], "3");
    EXPECT_NE(n["b.pid"], n["a.pid"]) << "read in the other server";
    EXPECT_EQ(n["b.1"], "0:item1");
    EXPECT_EQ(n["b.2"], "0:item2");
    EXPECT_EQ(n["b.3"], "0:item3");
    EXPECT_EQ(n["b.4"], "26:") << "ITEMERR after the last";
    EXPECT_EQ(n["a.q2.first"], "0:c1");
    EXPECT_EQ(n["c.second"], "0:c2");
    EXPECT_EQ(n["a.q2.third"], "0:c3") << "one cursor for both readers";
    EXPECT_EQ(n["a.tmp.write"], "0") << "the template's model queue";
    EXPECT_EQ(n["a.tmp.other"], "44");
    EXPECT_EQ(n["a.tmp.delete"], "0");
    EXPECT_EQ(n["a.tmp.gone"], "44");
    EXPECT_EQ(n["a.big.resp"], "0");
    EXPECT_EQ(n["a.big.item"], "32767");
    EXPECT_EQ(n["a.big.over"], "26");
    EXPECT_EQ(n["a.big.count"], "32767");
    EXPECT_EQ(n["a.big.delete"], "0");
    EXPECT_EQ(n["a.full.resp"], "18") << "NOSUSPEND";
    EXPECT_EQ(kovatest::occurrences(messages(), messageName(0x05C14059u)), 0u) << "no message for NOSUSPEND";
    note("t.start=1");

    // TSN waits past its time-out of 1 s and abends AKCS; then TSW waits until the spare items go.
    ASSERT_TRUE(eventually(
        [&] {
            const std::string c = messages();
            return kovatest::occurrences(c, messageName(0x05C14059u)) == 2 &&
                   c.find(messageName(0x05C48189u)) != std::string::npos;
        },
        60s))
        << messages();
    EXPECT_EQ(notes().count("n.resp"), 0u) << "TSN abended";
    EXPECT_EQ(notes().count("w.resp"), 0u) << "TSW still waits";
    note("t.go=1");
    ASSERT_TRUE(eventually([&] { return notes().count("a.done") == 1; }, 60s)) << console();
    n = notes();
    EXPECT_EQ(n["a.spare.delete"], "0");
    EXPECT_EQ(n["w.resp"], "0") << "written once space came back";
    EXPECT_EQ(n["a.full.delete"], "0");
    const std::string c = messages();
    EXPECT_EQ(kovatest::occurrences(c, messageName(0x05C16060u)), 1u) << c;
    EXPECT_NE(c.find("AKCS"), std::string::npos) << c;

    // TSA is the start-up program list: a shutdown request in the last moments of start-up can be lost.
    ASSERT_TRUE(running()) << console();
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
    EXPECT_TRUE(eventually([&] { return shmObjects().empty(); }, 10s)) << [&] {
        std::string left;
        for (const std::string &name : shmObjects())
            left += name + " ";
        return left;
    }();
}

} // namespace
