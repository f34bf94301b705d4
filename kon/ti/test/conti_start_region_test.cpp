// START in a real region: a START with an interval runs no earlier than its interval with the generated
// reqid of its form, NOCHECK leaves the reqid blank, a pending REQID refuses a second START, and the
// refused forms give their conditions, a protected START runs only once its unit of work commits. The STARTs
// are issued while the region starts: they run once it runs.
#include "test/support/pgcluster.h"
#include "test/support/kovatest.h"
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include <map>
#include <memory>
#include <set>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

class RegionStart : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_CONTI_PROGRAMS);
        for (const char *tran : {"TIT1", "TIT2", "TIT3", "TIT4", "TIT5"})
            addStanza("TD", kovatest::transactionStanza(tran, "TIMARK"));
        addStanza("TD", kovatest::transactionStanza("TIPO", "TIPOST"));
        addStanza("TD", kovatest::transactionStanza("TIIQ", "TIINQ"));
        addStanza("TD", kovatest::transactionStanza("TIRS", "TIRSTA"));
        for (const char *tran : {"TIR1", "TIR2"})
            addStanza("TD", kovatest::transactionStanza(tran, "TIRETR"));
        addStanza("TD", kovatest::transactionStanza("TIBI", "TIBADI"));
        for (const char *tran : {"TIDA", "TIDB"})
            addStanza("TD", kovatest::transactionStanza(tran, "TIDLY"));
        for (int n = 0; n < 4; ++n) {
            addStanza("TD", kovatest::transactionStanza("TIB" + std::to_string(n), "TIBRST"));
            for (int k = 0; k < 6; ++k)
                addStanza("TD", kovatest::transactionStanza("TS" + std::to_string(n) + std::to_string(k),
                                                            "TIMARK"));
        }
    }
};

// The same region on the structured file server, whose protected STARTs keep their data in recoverable
// queues (the template's definition "KJ!R" of their generated request ids).
class ProtectedStarts : public RegionStart {
  protected:
    ProtectedStarts() { fileServer_ = "srv1"; }
    void SetUp() override {
        for (const auto &[name, value] : kovatest::pgEnvironment())
            env_.push_back(std::make_unique<kovatest::ScopedEnv>(name.c_str(), value.c_str()));
        RegionStart::SetUp();
        if (HasFatalFailure()) return;
        addStanza("TD", kovatest::transactionStanza("TIPB", "TIPB"));
        for (int k = 0; k < 5; ++k)
            addStanza("TD", kovatest::transactionStanza("TIP" + std::to_string(k), "TIPR"));
    }
    void TearDown() override {
        RegionStart::TearDown();
        kovatest::pgDropQueueFiles("srv1", region_.regionName());
    }
    // The request numbers that ran, with how often.
    std::map<std::string, int> ran() const {
        std::map<std::string, int> out;
        std::istringstream lines(kovatest::readFile(notes_));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("pran.", 0) == 0) ++out[line.substr(5, 3)];
        return out;
    }
    std::vector<std::unique_ptr<kovatest::ScopedEnv>> env_;
};

} // namespace

TEST_F(RegionStart, StartsRunAfterTheirIntervalAndRefusedFormsGiveTheirConditions) {
    startWith("TISTRT");
    ASSERT_TRUE(noted("done")) << console();
    ASSERT_TRUE(noted("ran.TIT1")) << console();
    ASSERT_TRUE(noted("ran.TIT2")) << console();
    ASSERT_TRUE(noted("ran.TIT5")) << console();
    auto n = notes();
    EXPECT_EQ(n["interval.resp"], "0");
    EXPECT_TRUE(std::regex_match(n["interval.reqid"], std::regex("KJ!U[0-9A-F]{4}"))) << n["interval.reqid"];
    EXPECT_EQ(n["nocheck.resp"], "0");
    EXPECT_EQ(n["nocheck.reqid"], "        ");
    EXPECT_EQ(n["named.resp"], "0");
    EXPECT_EQ(n["again.resp"], "17");     // IOERR: the reqid is pending
    EXPECT_EQ(n["undefined.resp"], "28"); // TRANSIDERR
    EXPECT_EQ(n["minutes60.resp"], "16"); // INVREQ
    EXPECT_EQ(n["leading1.resp"], "16");
    EXPECT_EQ(n["length0.resp"], "22"); // LENGERR
    EXPECT_EQ(n["remote.resp"], "53");  // SYSIDERR: shipped to a system the region has no connection to
    EXPECT_EQ(n["protect.back.resp"], "0");
    EXPECT_TRUE(std::regex_match(n["protect.reqid"], std::regex("KJ!R[0-9A-F]{4}"))) << n["protect.reqid"];
    EXPECT_EQ(n["rollback.resp"], "0");
    EXPECT_EQ(n["protect.commit.resp"], "0");
    EXPECT_EQ(n["syncpoint.resp"], "0");
    // Not before its two seconds (the clock's seconds may have turned just after the START).
    EXPECT_GE(std::stol(n["ran.TIT1"]) - std::stol(n["start.time"]), 1) << n["ran.TIT1"];
    EXPECT_EQ(n.count("ran.TIT3"), 0u) << "ten seconds are not over yet";
    ASSERT_TRUE(kovatest::eventually([&] { return notes().count("ran.TIT3") == 1; }, 60s)) << console();
    EXPECT_EQ(notes().count("ran.TIT4"), 0u) << "a backed-out protected START never runs";
    // Each ran once.
    const std::string all = kovatest::readFile(notes_);
    for (const char *key : {"ran.TIT1=", "ran.TIT2=", "ran.TIT3="}) {
        const size_t count = kovatest::occurrences(all, key);
        EXPECT_EQ(count, 1u) << key;
    }
    kill(main_, SIGTERM);
    EXPECT_EQ(exitCode(), 666 % 256) << console(); // the code of a shutdown by signal
    // No error or warning on the console but the backout the program asked for.
    std::istringstream lines(console());
    for (std::string line; std::getline(lines, line);)
        if (line.find("QMV016050W") == std::string::npos) {
            EXPECT_FALSE(std::regex_search(line, std::regex("QMV[0-9]{6}[EW]"))) << line;
        }
}

TEST_F(RegionStart, PostPostsItsEcbAtOnceOrAfterItsIntervalAndWaitEventWaitsForIt) {
    // Not from a start-up program: the timer expires only once the region runs.
    startWith("TIKICK");
    ASSERT_TRUE(noted("done")) << kovatest::readFile(notes_);
    auto n = notes();
    EXPECT_EQ(n["now.resp"], "0");
    EXPECT_EQ(n["now.ecb"], "40008000");
    EXPECT_EQ(n["now.wait.resp"], "0");
    EXPECT_EQ(n["later.resp"], "0");
    EXPECT_EQ(n["later.before"], "00000000");
    EXPECT_EQ(n["later.wait.resp"], "0");
    // About a second: not before the clock's second turned, well before the next.
    EXPECT_GE(std::stol(n["later.ms"]), 1) << n["later.ms"];
    EXPECT_LT(std::stol(n["later.ms"]), 2500) << n["later.ms"];
    EXPECT_EQ(n["outside.resp"], "16");
    EXPECT_EQ(n["outside.resp2"], "6");
    EXPECT_EQ(n["sixty.resp"], "16");
    EXPECT_EQ(n["sixty.resp2"], "5");
    kill(main_, SIGTERM);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
    EXPECT_FALSE(std::regex_search(console(), std::regex("QMV[0-9]{6}[EW]"))) << console();
}

// Four servers START 250 transactions each with intervals of 0 to 5 seconds: every one runs once, none before
// its interval.
TEST_F(RegionStart, AThousandStartsFromFourServersEachRunOnceAndNoneEarly) {
    startWith("TIKICK", {"MinServer=4", "MaxServer=4"}, {{"KOVATEST_START", "TIB0,TIB1,TIB2,TIB3"}});
    const auto runs = [&] {
        std::map<std::string, std::vector<long>> out;
        std::istringstream lines(kovatest::readFile(notes_));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("ran.TS", 0) == 0) out[line.substr(4, 4)].push_back(std::stol(line.substr(9)));
        return out;
    };
    const auto total = [&] {
        size_t count = 0;
        for (const auto &r : runs())
            count += r.second.size();
        return count;
    };
    ASSERT_TRUE(kovatest::eventually([&] { return total() >= 1000; }, 90s)) << total() << console();
    auto n = notes();
    const auto all = runs();
    for (int s = 0; s < 4; ++s) {
        const std::string id = std::to_string(s);
        EXPECT_EQ(n["burst." + id + ".ok"], "250");
        const long t0 = std::stol(n["burst." + id + ".t0"]);
        for (int k = 0; k < 6; ++k) {
            const std::string tran = "TS" + id + std::to_string(k);
            ASSERT_EQ(all.count(tran), 1u) << tran;
            EXPECT_EQ(all.at(tran).size(), size_t(250 / 6 + (k < 250 % 6 ? 1 : 0))) << tran;
            for (long t : all.at(tran))
                EXPECT_GE(t, t0 + k) << tran;
        }
    }
    // A normal shutdown: the last started tasks may still be ending, and an immediate shutdown then can leave
    // the application manager waiting for good.
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
    EXPECT_EQ(total(), 1000u) << "none ran twice";
}

TEST_F(RegionStart, InquireReqidTellsAPendingStartAndPostAndBrowsesTheQueue) {
    startWith("TIKICK", {}, {{"KOVATEST_START", "TIIQ"}});
    ASSERT_TRUE(noted("done")) << kovatest::readFile(notes_) << console();
    auto n = notes();
    EXPECT_EQ(n["far.resp"], "0");
    EXPECT_EQ(n["post.resp"], "0");
    EXPECT_EQ(n["inq.resp"], "0");
    // 26 hours ahead: the whole day is not told.
    // 2:00:00 to go, or 1:59:59 when the clock's second turned in between.
    const bool turned = n["inq.hours"] == "1";
    EXPECT_EQ(n["inq.hours"], turned ? "1" : "2");
    EXPECT_EQ(n["inq.minutes"], turned ? "59" : "0");
    EXPECT_EQ(n["inq.interval"], turned ? "0015959C" : "0020000C");
    EXPECT_EQ(n["inq.reqtype"], "635");
    EXPECT_EQ(n["inq.transid"], "TIT3");
    EXPECT_EQ(n["inq.set"], "FF000000");
    EXPECT_EQ(n["inq.length"], "0");
    EXPECT_EQ(n["inq.fmhstatus"], "503");
    // Without AFTER: the expiry's time of day, in both forms.
    EXPECT_EQ(n["at.resp"], "0");
    EXPECT_TRUE(n["at.time"] == n["far.early"] || n["at.time"] == n["far.late"])
        << n["at.time"] << " " << n["far.early"] << " " << n["far.late"];
    std::string packed =
        "0" + n["at.time"].substr(0, 2) + n["at.time"].substr(3, 2) + n["at.time"].substr(6, 2) + "C";
    EXPECT_EQ(n["at.packed"], packed);
    EXPECT_EQ(n["data.resp"], "0");
    EXPECT_EQ(n["inqdata.resp"], "0");
    EXPECT_EQ(n["inqdata.rtermid"], "RT01");
    EXPECT_EQ(n["inqdata.rtransid"], "    ");
    EXPECT_EQ(n["inqdata.queue"], "        ");
    EXPECT_EQ(n["inqdata.length"], "10");
    EXPECT_EQ(n["inqdata.set"], "start data");
    EXPECT_EQ(n["protected.resp"], "0");
    EXPECT_EQ(n["inqprotected.resp"], "0") << "behind the next start, committed or not";
    EXPECT_EQ(n["inqpost.resp"], "0");
    EXPECT_EQ(n["inqpost.reqtype"], "636");
    EXPECT_EQ(n["missing.resp"], "13");
    EXPECT_EQ(n["browse.start.resp"], "0");
    EXPECT_EQ(n["browse.again.resp"], "21");
    EXPECT_EQ(n["browse.next.resp"], "83");
    EXPECT_EQ(n["browse.next.resp2"], "2");
    EXPECT_GE(std::stoi(n["browse.count"]), 3) << "the STARTs and the POST at least";
    EXPECT_EQ(n["browse.end.resp"], "0");
    EXPECT_EQ(n["browse.after.resp"], "21");
    kill(main_, SIGTERM);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
}

TEST_F(RegionStart, RetrieveGivesTheStartDataOnceAndItsQueueGoes) {
    startWith("TIKICK", {}, {{"KOVATEST_START", "TIRS"}});
    ASSERT_TRUE(noted("TIR1.done")) << kovatest::readFile(notes_) << console();
    ASSERT_TRUE(noted("TIR2.done")) << kovatest::readFile(notes_) << console();
    auto n = notes();
    EXPECT_EQ(n["start1.resp"], "0");
    EXPECT_EQ(n["start2.resp"], "0");
    // LENGTH(10) of 25 bytes: 10 copied, the whole length told, LENGERR.
    EXPECT_EQ(n["TIR1.resp"], "22");
    EXPECT_EQ(n["TIR1.length"], "25");
    EXPECT_EQ(n["TIR1.data"], "abcdefghij");
    EXPECT_EQ(n["TIR1.rtransid"], "NEXT");
    EXPECT_EQ(n["TIR1.queue.resp"], "44") << "QIDERR: the start-data queue is gone";
    EXPECT_EQ(n["TIR1.again.resp"], "29") << "ENDDATA";
    // RTERMID was not passed: ENVDEFERR, the data copied all the same.
    EXPECT_EQ(n["TIR2.resp"], "56");
    EXPECT_EQ(n["TIR2.length"], "5");
    EXPECT_EQ(n["TIR2.data"], "12345");
    // A normal shutdown: an immediate one while a task still ends can leave the application manager
    // waiting for good.
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
    EXPECT_FALSE(std::regex_search(console(), std::regex("QMV[0-9]{6}[EW]"))) << console();
}

TEST_F(RegionStart, ADelayEndsAtACancelFromAnotherTaskAndAPastTimeIsExpiredAtOnce) {
    startWith("TIKICK", {"MinServer=2", "MaxServer=2"}, {{"KOVATEST_START", "TIDA,TIDB"}});
    ASSERT_TRUE(noted("delay.end")) << kovatest::readFile(notes_) << console();
    ASSERT_TRUE(noted("cancel.time")) << kovatest::readFile(notes_) << console();
    auto n = notes();
    // A second from the seconds of the clock: not before the second turned, well before the next.
    EXPECT_EQ(n["one.resp"], "0");
    EXPECT_GE(std::stol(n["one.ms"]), 1) << n["one.ms"];
    EXPECT_LT(std::stol(n["one.ms"]), 2500) << n["one.ms"];
    EXPECT_EQ(n["zero.resp"], "0");
    EXPECT_EQ(n["past.resp"], "31") << "EXPIRED";
    EXPECT_LE(std::stol(n["past.done"]) - std::stol(n["delay.begin"]), 5) << "at once, not a wait";
    EXPECT_EQ(n["nobody.resp"], "13");
    EXPECT_EQ(n["cancel.resp"], "0");
    EXPECT_EQ(n["delay.resp"], "0");
    // Woken by the CANCEL, well before its ten seconds.
    EXPECT_LE(std::stol(n["delay.end"]) - std::stol(n["cancel.time"]), 1);
    EXPECT_LT(std::stol(n["delay.end"]) - std::stol(n["delay.begin"]), 9);
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
    EXPECT_FALSE(std::regex_search(console(), std::regex("QMV[0-9]{6}[EW]"))) << console();
}

// The rebuild of an element from a start-data queue whose first item is cut short halts the region.
TEST_F(RegionStart, AStartDataQueueWithAShortFirstItemHaltsTheRegionAtItsRebuild) {
    startWith("TIKICK", {}, {{"KOVATEST_START", "TIBI"}});
    ASSERT_TRUE(noted("bad.found")) << kovatest::readFile(notes_) << console();
    // The region abend ends it by the main process's shutdown or its own abend, whichever comes first.
    const int code = exitCode();
    EXPECT_TRUE(code == 666 % 256 || code == 999 % 256) << code << console();
    auto n = notes();
    EXPECT_EQ(n["bad.write.resp"], "0");
    EXPECT_EQ(n["bad.found"], "1");
    EXPECT_EQ(n.count("bad.returned"), 0u);
    // The halt's failure lines go to CSMT while transient data runs, else to the console.
    const std::string all = messages();
    EXPECT_NE(all.find(kovatest::messageName(0x01C250B1u)), std::string::npos) << all;
    EXPECT_NE(all.find("U0708"), std::string::npos) << all;
    EXPECT_NE(all.find("TIBAD001"), std::string::npos) << all;
}

// 500 protected STARTs 40 to 60 seconds ahead are committed and 20 more are not when every process of the
// region is killed; after the auto start each committed one runs once and none of the others.
TEST_F(ProtectedStarts, CommittedProtectedStartsPendingWhenTheRegionIsKilledEachRunOnceAfterTheAutoStart) {
    auto env = kovatest::pgEnvironment();
    env.emplace_back("KOVATEST_START", "TIPB");
    startWith("TIKICK", {}, env);
    ASSERT_TRUE(kovatest::eventually([&] { return notes().count("pb.open") == 1; }, 110s)) << console();
    EXPECT_EQ(notes()["pb.committed"], "500");
    // TIPB can be done before the start-up has recorded its end: a kill then makes the next start a cold one.
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(ran().empty()) << "the test was too slow: a start expired before the kill";
    crash();
    const size_t before = console().size();
    env.back().second = "";
    autoStartWith("TIKICK", {}, env);
    ASSERT_TRUE(kovatest::eventually([&] { return ran().size() >= 500; }, 300s))
        << ran().size() << console().substr(before) << symptoms();
    const auto runs = ran();
    for (int i = 0; i < 500; ++i) {
        char number[4];
        std::snprintf(number, sizeof number, "%03d", i);
        ASSERT_EQ(runs.count(number), 1u) << number;
        EXPECT_EQ(runs.at(number), 1) << number;
    }
    // The region rebuilt after the crash shuts down cleanly.
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console().substr(before) << symptoms();
    const auto after = ran();
    EXPECT_EQ(after.size(), 500u) << "none of the uncommitted ones";
    for (const auto &[number, count] : after)
        EXPECT_EQ(count, 1) << number;
}
// Without queue files nothing keeps start data across a shutdown: STARTs pending at a normal shutdown go
// with it, and the auto start runs without a word about them.
TEST_F(RegionStart, WithoutQueueFilesStartsPendingAtANormalShutdownGoAndTheAutoStartRuns) {
    for (const char *tran : {"TIQA", "TIQB", "TIQC"})
        addStanza("TD", kovatest::runningTransactionStanza(tran, "TIPR"));
    startWith("TIQ1", {}, {{"KOVATEST_START_SECONDS", "10"}});
    ASSERT_TRUE(noted("q.done")) << console();
    auto n = notes();
    for (const char *k : {"q.protected", "q.sync", "q.unprotected", "q.backedout", "q.rollback"})
        EXPECT_EQ(n[k], "0") << k;
    EXPECT_EQ(n["q.backedout.data"], "44");
    ASSERT_TRUE(running()) << console();
    kill(main_, SIGHUP);
    ASSERT_EQ(exitCode(), 666 % 256) << console();
    ASSERT_EQ(notes().count("pran.PRO") + notes().count("pran.UNP"), 0u) << "too slow: a start expired first";
    const size_t from = console().size();
    autoStartWith("TIKICK", {}, {{"KOVATEST_START", "TIT1"}});
    ASSERT_TRUE(running()) << console().substr(from) << symptoms();
    ASSERT_TRUE(noted("ran.TIT1")) << console().substr(from);
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console().substr(from);
    EXPECT_EQ(notes().count("pran.PRO") + notes().count("pran.UNP") + notes().count("pran.BAK"), 0u);
    EXPECT_FALSE(std::regex_search(console().substr(from), std::regex("QMV[0-9]{6}[EW]")))
        << console().substr(from);
}
