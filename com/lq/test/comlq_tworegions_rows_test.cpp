// The local queue of A between two real regions, B down: a protected START whose file did not open, the
// record keys over an auto and a cold start of A, when CATS is due and what a second CATS does.
#include "com/lq/test/comlq_tworegions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace comlq_tworegions_rows_test {

using namespace std::chrono_literals;
using fctest::outside;
using kovatest::eventually;

class LocalQueueRows : public comlq_tworegions_test::NoCheckStarts {
  protected:
    void SetUp() override {
        NoCheckStarts::SetUp();
        if (HasFatalFailure()) return;
        table_ = "kova." + a_.region_.regionName() + "_LOCALQP";
    }
    void TearDown() override {
        NoCheckStarts::TearDown();
        if (!table_.empty()) outside("DROP TABLE IF EXISTS " + table_ + "_AWAY");
    }
    // The keys of A's queue table, in hexadecimal and key order.
    std::string keys(const char *suffix) const {
        return outside("SELECT string_agg(encode(lkey, 'hex'), ' ' ORDER BY lkey) FROM kova." +
                       a_.region_.regionName() + "_" + suffix);
    }
    // Both started with A's program prog, ISCDelayMinutes minutes and more, then B killed.
    void startWithoutB(const char *prog, const char *minutes, const std::vector<std::string> &more = {}) {
        define(prog);
        std::vector<std::string> args = {"StartupProgList=COSTART",
                                         std::string("ISCDelayMinutes=") + minutes};
        args.insert(args.end(), more.begin(), more.end());
        startBoth(args);
        if (HasFatalFailure()) return;
        killB();
    }
    // A stopped, then started again (extra: its start arguments beyond the pair's). The kills of A's main
    // process in comlq_tworegions_test.cpp show the files kept over a crash.
    void restartA(const std::vector<std::string> &extra) {
        kill(a_.main_, SIGHUP);
        ASSERT_EQ(a_.exitCode(), 666 % 256) << consoles();
        extraA_ = extra;
        restart(a_);
    }
    bool waitFor(const std::string &key, std::chrono::seconds limit) const {
        return eventually([&] { return notes(a_).count(key) == 1; }, limit);
    }
    std::string table_; // A's protected table
};

// The protected table missing when A first opens its local queue: the open fails, a protected START for
// the stopped B (sent by the SYNCPOINT, whose connect fails first) cannot be kept and the task backs out,
// using no sequence number; once the table is back the next task's open finds it.
TEST_F(LocalQueueRows, AProtectedStartWhoseFileDidNotOpenBacksTheTaskOut) {
    const std::string away = table_ + "_AWAY";
    ASSERT_EQ(outside("ALTER TABLE " + table_ + " RENAME TO " + away.substr(5)).find("ERROR"),
              std::string::npos);
    startWithoutB("LQK", "5");
    ASSERT_FALSE(HasFatalFailure());

    go("go1");
    ASSERT_TRUE(waitFor("lost", 120s)) << consoles();
    auto a = notes(a_);
    EXPECT_EQ(a["start.lost"], "0") << "buffered";
    EXPECT_EQ(a["syncpoint.lost"], "82") << "ROLLEDBACK" << consoles();
    EXPECT_GE(std::stol(a["lost.ms"]), 31000) << "the connect to B retried after 1, 2, 4, 8 and 16 s";
    const std::string seen = a_.messages();
    EXPECT_EQ(count(seen, 0x0F40C035u), 1u) << "QMV061013E: the protected file did not open" << seen;
    EXPECT_EQ(count(seen, 0x0F41505Du), 1u) << "QMV061023E" << seen;
    EXPECT_EQ(count(seen, 0x0F40E040u), 1u) << "QMV061016I" << seen;
    EXPECT_EQ(count(seen, 0x0F401004u), 0u) << seen;
    EXPECT_EQ(queued("LOCALQ"), "0");

    ASSERT_EQ(outside("ALTER TABLE " + away + " RENAME TO " + table_.substr(5)).find("ERROR"),
              std::string::npos);
    go("go2");
    ASSERT_TRUE(waitFor("first", 60s)) << consoles();
    a = notes(a_);
    EXPECT_EQ(a["start.k0"], "0") << consoles();
    EXPECT_EQ(a["start.k1"], "0");
    EXPECT_EQ(a["syncpoint.first"], "0");
    EXPECT_EQ(keys("LOCALQ"), "5247420000000000") << "RGB, sequence 0";
    EXPECT_EQ(keys("LOCALQP"), "5247420001000000");
    EXPECT_EQ(count(a_.messages(), 0x0F40C035u), 1u) << consoles();
}

// Each record key of system RGB takes the next sequence number, continued after an auto start from the
// region restart file; a cold start empties both files and begins again at 0.
TEST_F(LocalQueueRows, KeysGoOnOverAnAutoStartAndBeginAtZeroAfterAColdStart) {
    // CATS's first run comes after the test: it would hold the records while it tries B.
    startWithoutB("LQK", "5");
    ASSERT_FALSE(HasFatalFailure());
    go("go2");
    ASSERT_TRUE(waitFor("first", 60s)) << consoles();
    auto a = notes(a_);
    EXPECT_EQ(a["start.k0"], "0") << consoles();
    EXPECT_EQ(a["start.k1"], "0");
    EXPECT_EQ(keys("LOCALQ"), "5247420000000000") << "RGB, sequence 0";
    EXPECT_EQ(keys("LOCALQP"), "5247420001000000");

    restartA({});
    ASSERT_FALSE(HasFatalFailure());
    go("go3");
    ASSERT_TRUE(waitFor("auto", 60s)) << consoles();
    EXPECT_EQ(notes(a_)["start.k2"], "0") << consoles();
    EXPECT_EQ(keys("LOCALQ"), "5247420000000000 5247420002000000") << "from the region restart file";
    EXPECT_EQ(keys("LOCALQP"), "5247420001000000");

    restartA({"StartType=cold"});
    ASSERT_FALSE(HasFatalFailure());
    go("go4");
    ASSERT_TRUE(waitFor("cold", 60s)) << consoles();
    EXPECT_EQ(notes(a_)["start.c0"], "0") << consoles();
    EXPECT_EQ(keys("LOCALQ"), "") << "emptied when opened";
    EXPECT_EQ(keys("LOCALQP"), "5247420000000000");
}

// With ISCDelayMinutes 1: the region start schedules CATS a minute ahead; CATS started by hand finds both
// files empty and cancels that run; queueing schedules it a minute after the queueing. While a CATS waits
// for its connect to the stopped B, a second one ends at once with QMV061008W.
TEST_F(LocalQueueRows, CatsIsDueAMinuteAfterTheQueueingAndASecondCatsWhileOneRunsEndsAtOnce) {
    startWithoutB("LQT", "1");
    ASSERT_FALSE(HasFatalFailure());

    go("go1");
    ASSERT_TRUE(waitFor("second", 120s)) << consoles();
    auto a = notes(a_);
    EXPECT_GE(std::stol(a["boot.after"]), 0) << "scheduled by the region start" << consoles();
    EXPECT_LE(std::stol(a["boot.after"]), 60);
    EXPECT_EQ(a["idle.after"], "-1") << "cancelled" << consoles();
    EXPECT_EQ(a["start.q1"], "0") << consoles();
    EXPECT_GE(std::stol(a["queued.due"]), 59) << consoles();
    EXPECT_LE(std::stol(a["queued.due"]), 61 + std::stol(a["queued.took"]));
    EXPECT_EQ(a["read"], "1") << consoles();
    EXPECT_TRUE(eventually([&] { return count(a_.messages(), 0x0F408022u) == 1; }, 30s))
        << "QMV061008W" << consoles();
    EXPECT_EQ(queued("LOCALQ"), "1") << "still queued: B is down";
}

// A scheduled CATS that finds one started by hand running ends at once and schedules the next run itself:
// the one started by hand schedules none at its end, and the queued request would wait for the next
// queueing or region start.
TEST_F(LocalQueueRows, AScheduledCatsThatFindsOneRunningSchedulesTheNext) {
    // Servers for the program, the CATS started by hand and the scheduled one.
    startWithoutB("LQY", "0", {"MaxServer=4"});
    ASSERT_FALSE(HasFatalFailure());
    go("go1");
    ASSERT_TRUE(waitFor("manual.read", 120s)) << consoles();
    EXPECT_GE(std::stol(notes(a_)["manual.read"]), 0) << "read by the CATS started by hand" << consoles();
    ASSERT_TRUE(eventually([&] { return count(a_.messages(), 0x0F408022u) >= 1; }, 30s))
        << "QMV061008W" << consoles();
    go("go2");
    ASSERT_TRUE(waitFor("rescheduled", 60s)) << consoles();
    EXPECT_GE(std::stol(notes(a_)["rescheduled"]), 0) << consoles();
    EXPECT_EQ(queued("LOCALQ"), "1");
}

} // namespace comlq_tworegions_rows_test
