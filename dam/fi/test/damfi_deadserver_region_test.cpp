// A client's run of a transaction whose task never gets to its end, on every kind of file backend (the Qolm
// kind also without the XA definition): its application server is killed with SIGKILL while the task holds
// a written record, or the task is purged by the listener's kill. Each such call is answered as failed
// (result 6) with the abend the region logs for it, A147, several times in a row, and the record the task
// wrote is not in the file afterwards.
#include "dam/fi/test/damfi_kinds_region.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

namespace damfi_deadserver_region_test {

using namespace std::chrono_literals;
using fctest::Kind;
using kovatest::eventually;

class DeadServer : public fctest::KindRegion, public testing::WithParamInterface<Kind> {
  protected:
    void SetUp() override {
        kind_ = GetParam();
        KindRegion::SetUp();
        if (HasFatalFailure()) return;
        keyFile("FILK", "DSK");
        if (HasFatalFailure()) return;
        addStanza("TD", kovatest::transactionStanza("FCKW", "FCXT"));
        steps_ = dir() + "/fcxt.steps";
        stepFiles_.push_back(steps_ + ".FCKW");
        startOn("", {{"KOVATEST_STEPS", steps_}}, {"MinServer=1", "MaxServer=2"});
    }

    // Runs FCKW, whose task writes record n and then waits at await step name, and ends it there with end
    // (given the server's process id and the task's number): what the client was answered.
    kovatest::RpccOutput runAndEnd(int n, const std::string &name,
                                   const std::function<void(pid_t, const std::string &)> &end,
                                   const std::vector<std::string> &call_ = {"run", "FCKW"}) {
        writeSteps(steps_ + ".FCKW", {Step("w" + std::to_string(n) + " write FILK k:" + fctest::hex(key(n)) +
                                           " f:" + fctest::hex(record(n))),
                                      Step(name + " await"), Step("s" + std::to_string(n) + " sync")});
        kovatest::RpccOutput o;
        std::thread call([&] { o = rpcc(call_); });
        const bool there = noted(name);
        if (there) {
            auto n = notes();
            end(pid_t(std::stol(n[name + ".pid"])), n[name + ".task"]);
        } else {
            note("t." + name + "=1");
        }
        call.join();
        EXPECT_TRUE(there) << console() << symptoms();
        return o;
    }
};

TEST_P(DeadServer, ACallWhoseServerIsKilledIsAnsweredFailedWithA147AndItsRecordIsGone) {
    ASSERT_TRUE(running()) << console();
    for (int n = 4; n <= 6; ++n) {
        const std::string name = "k" + std::to_string(n);
        const auto o = runAndEnd(n, name, [](pid_t server, const std::string &) { kill(server, SIGKILL); });
        EXPECT_EQ(kovatest::rpccField(o, "result"), "6") << o.text << console();
        EXPECT_EQ(kovatest::rpccField(o, "abend"), "A147") << o.text;
        EXPECT_EQ(rowsOutside("DSK").find(fctest::hex(key(n))), std::string::npos) << n;
    }
    EXPECT_TRUE(consoleLine({"FCKW", "A147"})) << console();
    // A schedule that waits for its task is answered failed alike.
    const auto scheduled =
        runAndEnd(8, "k8", [](pid_t server, const std::string &) { kill(server, SIGKILL); },
                  {"schedule", "FCKW", "", "", "sync"});
    EXPECT_EQ(kovatest::rpccField(scheduled, "result"), "6") << scheduled.text << console();
    EXPECT_EQ(rowsOutside("DSK").find(fctest::hex(key(8))), std::string::npos);
    // The region goes on: a run that ends by itself commits its record and is answered done.
    const auto o = runAndEnd(7, "k7", [this](pid_t, const std::string &) { note("t.k7=1"); });
    EXPECT_EQ(kovatest::rpccField(o, "result"), "0") << o.text << console();
    EXPECT_EQ(kovatest::rpccField(o, "abend"), "") << o.text;
    EXPECT_NE(rowsOutside("DSK").find(fctest::hex(key(7))), std::string::npos);
}

TEST_P(DeadServer, ACallWhoseTaskIsPurgedIsAnsweredFailedWithA147AndItsRecordIsGone) {
    ASSERT_TRUE(running()) << console();
    for (int n = 4; n <= 5; ++n) {
        const std::string name = "p" + std::to_string(n);
        const auto o = runAndEnd(n, name, [this](pid_t, const std::string &task) {
            EXPECT_EQ(kovatest::rpccField(rpcc({"kill", task}), "result"), "0") << task;
        });
        EXPECT_EQ(kovatest::rpccField(o, "result"), "6") << o.text << console();
        EXPECT_EQ(kovatest::rpccField(o, "abend"), "A147") << o.text;
        EXPECT_EQ(rowsOutside("DSK").find(fctest::hex(key(n))), std::string::npos) << n;
    }
}

// An immediate shutdown ends the task where it waits: its client is told so, and its record is gone. (The
// region's end is not waited for: the session goes with the test.)
TEST_P(DeadServer, ACallEndedByAnImmediateShutdownIsAnsweredFailedWithA147AndItsRecordIsGone) {
    ASSERT_TRUE(running()) << console();
    const auto o = runAndEnd(4, "i4", [this](pid_t, const std::string &) { kill(main_, SIGTERM); });
    EXPECT_EQ(kovatest::rpccField(o, "result"), "6") << o.text << console();
    EXPECT_EQ(kovatest::rpccField(o, "abend"), "A147") << o.text;
    EXPECT_EQ(rowsOutside("DSK").find(fctest::hex(key(4))), std::string::npos);
}

// The kill of the listener manager halts the region, which purges the task: its client is told so. The kill
// of the main process takes the listener with it: the call fails, and is never answered done. Neither leaves
// the task's record.
TEST_P(DeadServer, ACallWhoseRegionIsKilledUnderItIsNeverAnsweredDone) {
    ASSERT_TRUE(running()) << console();
    const auto listeners = running("kovalm");
    ASSERT_EQ(listeners.size(), 1u);
    const pid_t manager = listeners.begin()->second;
    auto o = runAndEnd(4, "m4", [manager](pid_t, const std::string &) { kill(manager, SIGKILL); });
    EXPECT_EQ(kovatest::rpccField(o, "result"), "6") << o.text << console();
    EXPECT_EQ(kovatest::rpccField(o, "abend"), "A147") << o.text << console() << symptoms();
    EXPECT_EQ(rowsOutside("DSK").find(fctest::hex(key(4))), std::string::npos);
    exitCode();

    startOn("", {{"KOVATEST_STEPS", steps_}}, {"MinServer=1", "MaxServer=2"});
    ASSERT_TRUE(running()) << console();
    o = runAndEnd(5, "m5", [this](pid_t, const std::string &) { kill(main_, SIGKILL); });
    EXPECT_NE(kovatest::rpccField(o, "result"), "0") << o.text;
    EXPECT_EQ(rowsOutside("DSK").find(fctest::hex(key(5))), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeadServer,
                         testing::Values(Kind::Relational, Kind::Structured, Kind::Qolm, Kind::QolmOnePhase),
                         fctest::kindName);

} // namespace damfi_deadserver_region_test
