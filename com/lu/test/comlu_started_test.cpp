// The transactions the interface starts, in a real region whose LU0 runtime follows a script: the pool's
// begin- and end-session transactions, the partner's unsolicited data and STSN request, FEPI START whose
// data arrives, and conversations handed on with FREE PASS and ALLOCATE PASSCONVID. Each started program
// notes its 204 bytes of start data.
#include "com/lu/test/comlu_region.h"

#include "platform/lurt/lurt.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace comlu_started_test {

using comlutest::fileText;

class FEPIStarted : public comlutest::FEPIRegion {
  protected:
    // The started transactions and the application tasks the start-up programs start.
    void defineTransactions() {
        for (const char *t : {"BEGS", "ENDS", "UNSL", "STSN", "DATA"})
            addStanza("TD", kovatest::transactionStanza(t, "FEPY"));
        for (const char *t : {"FKAL", "FKTK", "FKSD"})
            addStanza("TD", kovatest::transactionStanza(t, "FEPK"));
        for (const char *t : {"FEPB", "FEPP"})
            addStanza("TD", kovatest::transactionStanza(t, t));
        // A transaction defined to run in another region.
        std::string remote = kovatest::transactionStanza("RMTX", "FEPY");
        remote.replace(remote.find("RemoteSysId=\"\""), 14, "RemoteSysId=\"REMT\"");
        addStanza("TD", remote);
    }
    // The start data a run noted: "type/value format device datalen zeros".
    std::string startData(const std::string &run) {
        auto n = notes();
        return n[run + ".type"] + "/" + n[run + ".value"] + " " + n[run + ".format"] + " " +
               n[run + ".device"] + " " + n[run + ".datalen"] + " " + n[run + ".zeros"];
    }
};

// A connection acquired starts BEGS; one that never takes its conversation leaves it forced. FREE RELEASE
// and a task's end without FREE each hand the conversation to ENDS with their reason; an end-session
// transaction that cannot be started leaves the session released.
TEST_F(FEPIStarted, BeginAndEndSessionTransactions) {
    defineTransactions();
    startRegion(true, "", "FEPB", "", 4);
    ASSERT_TRUE(noted("fepb.done")) << fileText(notes_) << fileText(dir() + "/lurt.log") << console();
    auto n = notes();
    for (const char *key :
         {"install.ps1", "install.ps2", "install.targets", "install.nodes", "install.p1", "install.p2",
          "set.back", "alloc.release", "free.release", "start.fkal", "fkal.alloc", "alloc.p2", "free.p2"})
        EXPECT_EQ(answer(key), "0/0") << key;
    // BEGS: EventType 510, format word 1, the pool at 24, the conversation at 48, the device at 56.
    EXPECT_EQ(n["begs.1.seen"], "1");
    EXPECT_EQ(startData("BEGS.1"), "510/0 1 541 0 1");
    EXPECT_EQ(n["BEGS.1.length"], "204");
    EXPECT_EQ(n["BEGS.1.pool"], "P1");
    EXPECT_EQ(n["BEGS.1.node"], "N1");
    EXPECT_EQ(n["BEGS.1.convid"].size(), 8u);
    // It ended without ALLOCATE PASSCONVID: the conversation forced, the connection out of service.
    EXPECT_EQ(n["forced"], "1");
    EXPECT_EQ(n["forced.servstatus"], "74");
    // Back in service, the next BEGS takes the conversation (510) and frees it.
    EXPECT_EQ(n["begs.2.settled"], "1");
    EXPECT_EQ(answer("BEGS.2.take"), "0/0");
    EXPECT_EQ(n["BEGS.2.state"], "510");
    EXPECT_NE(n["BEGS.2.convid"], n["BEGS.1.convid"]);
    // FREE RELEASE: 86 until ENDS takes it with 563 (85); its FREE RELEASE bounces the session.
    EXPECT_EQ(n["ends.1.seen"], "1");
    EXPECT_EQ(n["state.released"], "86");
    EXPECT_EQ(startData("ENDS.1"), "85/563 1 541 0 1");
    EXPECT_EQ(n["ENDS.1.convid"], n["alloc.release.id"]);
    EXPECT_EQ(answer("ENDS.1.take"), "0/0");
    EXPECT_EQ(n["ENDS.1.state"], "85");
    EXPECT_EQ(answer("ENDS.1.free"), "0/0");
    EXPECT_EQ(n["begs.3.settled"], "1");
    // A task's end without FREE: ENDS with 233.
    EXPECT_EQ(n["ends.2.seen"], "1");
    EXPECT_EQ(n["state.taskend"], "86");
    EXPECT_EQ(startData("ENDS.2"), "85/233 1 541 0 1");
    EXPECT_EQ(n["ENDS.2.convid"], n["fkal.alloc.id"]);
    EXPECT_EQ(n["ENDS.2.state"], "85");
    EXPECT_EQ(n["begs.4.settled"], "1");
    // An end-session transaction that is not defined: released at once.
    EXPECT_EQ(n["p2.acquired"], "1");
    EXPECT_EQ(n["p2.state"], "1");
    EXPECT_EQ(n["p2.released"], "1");
    EXPECT_EQ(n["ENDS.n"], "2"); // no other ENDS ran
    stop();
}

// The partner's unsolicited data and STSN request start their transactions; FEPI START's checks, a START
// whose data arrives and one taken back before it; FREE PASS to another task; START and PASS in a normal
// shutdown.
TEST_F(FEPIStarted, PartnerEventsStartAndPassedConversations) {
    defineTransactions();
    startRegion(true, "", "FEPP",
                "APPL1 unsolicited 300\n"
                "APPL2 stsn 300 11 22 33\n"
                "APPL1 arrive 2000\n"
                "APPL3 unsolicited 300\n",
                4);
    ASSERT_TRUE(noted("fepp.done")) << fileText(notes_) << fileText(dir() + "/lurt.log") << console();
    auto n = notes();
    const std::pair<const char *, const char *> answers[] = {
        {"install.ps3", "0/0"},     {"install.targets", "0/0"},    {"install.nodes", "0/0"},
        {"install.p1", "0/0"},      {"install.p2", "0/0"},         {"install.ps5", "0/0"},
        {"install.t3", "0/0"},      {"install.n3", "0/0"},         {"install.p3", "0/0"},
        {"alloc.c", "0/0"},         {"stsn.application", "16/80"}, {"start.129", "16/61"},
        {"start.minus1", "16/61"},  {"start.timeout", "16/241"},   {"start.unknown", "16/62"},
        {"start.remote", "16/62"},  {"start.termid", "16/63"},     {"start.data", "0/0"},
        {"free.started", "16/240"}, {"alloc.c2", "0/0"},           {"start.pending", "0/0"},
        {"take.pending", "0/0"},    {"take.owned", "16/240"},      {"free.c2", "0/0"},
        {"alloc.c3", "0/0"},        {"free.pass", "0/0"},          {"fktk.take", "0/0"},
        {"fktk.free", "0/0"},       {"UNSL.1.take", "0/0"},        {"STSN.1.stsn.before", "16/240"},
        {"STSN.1.take", "0/0"},     {"STSN.1.stsn", "0/0"},        {"DATA.1.take", "0/0"},
    };
    for (const auto &[key, want] : answers)
        EXPECT_EQ(answer(key), want) << key;
    // Unsolicited data: UNSL with 521 and the new conversation, which it takes (521).
    EXPECT_EQ(n["unsl.seen"], "1");
    EXPECT_EQ(startData("UNSL.1"), "521/0 1 541 0 1");
    EXPECT_EQ(n["UNSL.1.convid"].size(), 8u);
    EXPECT_EQ(n["UNSL.1.state"], "521");
    // Unsolicited data whose transaction cannot start: the callback answers interval control's code after
    // the new conversation was freed and the session released (its line is written once it returned).
    std::string calls;
    const std::string callback = "callback UnsolicitedData 'N3      ' 'APPL3   '";
    EXPECT_TRUE(comlutest::eventually(
        [&] { return (calls = fileText(dir() + "/lurt.log")).find(callback) != std::string::npos; },
        std::chrono::seconds(30)))
        << calls;
    const size_t answered = calls.find(callback);
    const size_t allocate = calls.rfind("ComLU_LU0Allocate pid", answered);
    const size_t freed = calls.find("ComLU_LU0Free pid", allocate);
    const size_t release = calls.find("ComLU_LU0ReleaseConnection pid", freed);
    EXPECT_LT(release, answered) << calls;
    if (release < answered) {
        EXPECT_EQ(calls.compare(calls.find("names", allocate), 14, "names 'N3     "), 0) << calls;
        EXPECT_EQ(calls.compare(calls.find("names", release), 14, "names 'N3     "), 0) << calls;
        const std::string line = calls.substr(answered, calls.find('\n', answered) - answered);
        EXPECT_EQ(line.find(" answered 0"), std::string::npos) << line;
    }
    // The STSN request: STSN with 509; EXTRACT STSN in state 509 gives the runtime's values.
    EXPECT_EQ(n["stsn.seen"], "1");
    EXPECT_EQ(startData("STSN.1"), "509/0 1 541 0 1");
    EXPECT_EQ(n["STSN.1.state"], "509");
    EXPECT_EQ(n["STSN.1.stsn.values"], "112233");
    // The checks changed nothing; the START moves the conversation to 560 and the data starts DATA with
    // the runtime's reason, the five bytes and zeros after them.
    EXPECT_EQ(n["state.checked"], "559");
    EXPECT_EQ(n["state.started"], "560");
    EXPECT_EQ(n["data.seen"], "1");
    EXPECT_EQ(startData("DATA.1"), std::to_string(LURT_DATA_CAME) + "/0 1 541 5 1");
    EXPECT_EQ(n["DATA.1.data"], "HELLO");
    EXPECT_EQ(n["DATA.1.convid"], n["alloc.c.id"]);
    EXPECT_EQ(n["DATA.1.state"], "559");
    // A pending START taken back: cancelled in the runtime, DATA not started again.
    EXPECT_EQ(n["state.pending"], "560");
    EXPECT_EQ(n["state.taken"], "559");
    EXPECT_EQ(n["DATA.n"], "1");
    const std::string log = fileText(dir() + "/lurt.log");
    EXPECT_NE(log.find("ComLU_LU0CancelStart"), std::string::npos) << log;
    // FREE PASS: 565 until FKTK takes it (559).
    EXPECT_EQ(n["state.passed"], "565");
    EXPECT_EQ(n["fktk.state"], "559");
    // In the normal shutdown (which woke FKSD's wait with 12) FEPI START and FREE PASS answer 12 and leave
    // the conversation the task's.
    EXPECT_EQ(n["fksd.waiting"], "1");
    ASSERT_EQ(kill(main_, SIGHUP), 0);
    EXPECT_TRUE(noted("fksd.done")) << console();
    EXPECT_EQ(exitCode(), comlutest::SHUT_DOWN) << console();
    n = notes();
    for (const auto &[key, want] : {std::pair<const char *, const char *>{"fksd.alloc", "0/0"},
                                    {"fksd.wait", "16/12"},
                                    {"fksd.start", "16/12"},
                                    {"fksd.pass", "16/12"},
                                    {"fksd.free", "0/0"}})
        EXPECT_EQ(answer(key), want) << key;
    EXPECT_EQ(n["fksd.state"], "559");
}

} // namespace comlu_started_test
