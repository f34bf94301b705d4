// A front end in a real region over the peer-to-peer executive, whose partner's answers the test scripts:
// ALLOCATE and CONNECT PROCESS with their refusals, SEND and RECEIVE with the states, conditions and
// indicators the program sees, the ISSUE commands, FREE, WAIT CONVID and the EXTRACT commands, what the
// executive is asked for, and the conversations ended at task end.
#include "test/support/kovatest.h"
#include "test/support/programregion.h"
#include "test/support/stanzas.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

// Runs DTP programs in a real region whose executive answers from a script and logs each request
// the tests look for. A test passes start the script and the transaction to run, waits for a note
// the program writes, then compares notes, console messages and the log. Script answers are used
// up in the order the calls come, so a changed order of calls in the product shifts every later
// answer. Many programs end on a command that must abend, shown by a console message and by a note
// that never appears.
class ScriptedPartner : public kovatest::ProgramRegion {
  protected:
    std::string file(const std::string &name) const { return region_.dataPath() + "/" + name; }
    // The file is read afresh on each call, so a test can poll it while the region is still
    // writing. A log not yet there reads as an empty string.
    std::string wexaLog() const {
        std::ifstream in(file("wexa.log"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The region with the front end's transactions, connection WX01 over the executive and the script.
    void start(const std::string &script, const std::string &tran) {
        addPrograms(KOVA_COMDP_PROGRAMS);
        const std::filesystem::path costart =
            std::filesystem::path(KOVA_COMDP_PROGRAMS).parent_path() / "conco_programs" / "COSTART.so";
        std::filesystem::copy_file(costart, dir() + "/bin/COSTART.so",
                                   std::filesystem::copy_options::overwrite_existing);
        addStanza("PD", kovatest::programStanza("COSTART"));
        addStanza("TD", kovatest::runningTransactionStanza("DTPA", "DTPA"));
        addStanza("TD", kovatest::runningTransactionStanza("DTPB", "DTPA"));
        // The loop's tran hides the parameter of the same name; KOVATEST_START below gets the
        // parameter.
        for (const char *tran : {"DTPC", "DTPD", "DTPE", "DTPF", "DTPG", "DTPH", "DTPI"})
            addStanza("TD", kovatest::runningTransactionStanza(tran, "DTPA"));
        // These two are back ends: no test passes them to start, they are attached through rpcc.
        for (const char *tran : {"DTPK", "DTPL"})
            addStanza("TD", kovatest::replaced(kovatest::runningTransactionStanza(tran, "DTPA"),
                                               "IsBackEndDTP=no", "IsBackEndDTP=yes"));
        std::string cd = kovatest::connectionStanza("WX01", "PARTLU");
        // The 9 is the length of local_sna. Should the stanza lose that word, find gives npos and
        // replace throws, so the test fails here instead of running over the wrong provider.
        cd.replace(cd.find("local_sna"), 9, "wexa_tcp");
        addStanza("CD", kovatest::replaced(cd, "RemoteCodePageTR=\"\"", "RemoteCodePageTR=\"Xelm-850\""));
        // The temporary stream is closed at the end of this statement, so the whole script is on
        // disk before the region starts.
        std::ofstream(file("wexa.script")) << script;
        startWith("COSTART", {"LocalSysId=\"KOVA\"", "MaxServer=1"},
                  {{"KOVATEST_START", tran},
                   {"KOVA_WEXA_LOG", file("wexa.log")},
                   {"KOVA_WEXA_SCRIPT", file("wexa.script")}});
    }
};

} // namespace

// Two conversations run side by side: the log's first argument tells them apart, 1 for the first
// allocated and 2 for the second.
TEST_F(ScriptedPartner, AFrontEndAllocatesConnectsSendsAndReceives) {
    // The partner's answers in the order the front end asks: two allocates; the states after CONNECT
    // PROCESS and SEND INVITE, before the look-ahead and at task end (WX01's second conversation in send
    // state, the first in receive state); a 20-byte record with nothing behind it.
    start("wexa_Allocate 0\nwexa_Allocate 0\nwexa_Allocate 0\n"
          "wexa_ExtractState 0 2\nwexa_ExtractState 0 2\nwexa_ExtractState 0 4\n"
          "wexa_ExtractState 0 2\nwexa_ExtractState 0 4\n"
          "wexa_Receive 0 2 5 20\nwexa_Receive 0x7601A052 1 5 0\nwexa_Converse 0 2 6 8\n",
          "DTPA");
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(noted("dtpa.done")) << messages();
    // The notes are taken after the program's last one has been seen, so all the earlier ones are
    // there.
    auto n = notes();
    EXPECT_EQ(n["alloc.resp"], "0") << messages();
    EXPECT_EQ(n["alloc.state"], "81");
    EXPECT_EQ(n["connect.resp"], "0") << messages();
    EXPECT_EQ(n["connect.state"], "90");
    EXPECT_EQ(n["none.resp"], "53");
    EXPECT_EQ(n["none.rcode1"], "12");
    EXPECT_EQ(n["none.state"], "0");
    EXPECT_EQ(n["alloc2.resp"], "0");
    EXPECT_EQ(n["long.resp"], "22");
    EXPECT_EQ(n["invite.resp"], "0");
    EXPECT_EQ(n["invite.state"], "87");
    EXPECT_EQ(n["wait.resp"], "0");
    EXPECT_EQ(n["connect2.resp"], "0");
    // The second conversation has sync level 0, so CONFIRM is refused with INVREQ; the log check
    // below shows that nothing reached the executive.
    EXPECT_EQ(n["confirm0.resp"], "16");
    EXPECT_EQ(n["confirm0.rcode3"], "20");
    EXPECT_EQ(n["receive.resp"], "22") << "cut to the program's 10 bytes";
    // The length reported is that of the whole record, 20, although only 10 bytes were delivered.
    EXPECT_EQ(n["receive.length"], "20");
    EXPECT_EQ(n["receive.bytes"], "10");
    EXPECT_EQ(n["receive.indicators"], "E") << "EIBCOMPL, EIBRECV, EIBEOC; not EIBFREE";
    EXPECT_EQ(n["converse.resp"], "0") << messages();
    EXPECT_EQ(n["converse.length"], "8");
    EXPECT_EQ(n["converse.bytes"], "8");
    EXPECT_EQ(n["converse.indicators"], "A") << "complete, the turn to send given: no EIBRECV";
    for (const char *id : {"QMV029004E", "QMV029019E", "QMV029010E"})
        EXPECT_TRUE(consoleLine({id})) << id << messages();

    // The commit comes after the program's last note, so the log has to be polled before the
    // task-end calls can be checked.
    ASSERT_TRUE(kovatest::eventually([&] { return wexaLog().find("wexa_Syncpoint") != std::string::npos; },
                                     std::chrono::seconds(60)))
        << wexaLog() << messages();
    const std::string log = wexaLog();
    EXPECT_NE(log.find(" PARTNER1 2 "), std::string::npos) << log;
    // An item's LL counts its own 4 bytes, so lengths of 7 and 9 are logged as 3 and 5. The
    // executive's sync level is one above the program's: 2 here stands for level 1.
    EXPECT_NE(log.find("sync=2 pips=3,5"), std::string::npos) << "two PIP items of LL - 4 bytes\n" << log;
    EXPECT_NE(log.find("sync=1 pips=\n"), std::string::npos) << log;
    // The trailing 1 is the application-data option that sendData passes.
    EXPECT_NE(log.find(" 20 1\n"), std::string::npos) << "one send of the 20 bytes\n" << log;
    // Type 2 is what ComDP_Wait passes for a change of direction that SEND INVITE left pending.
    EXPECT_NE(log.find("wexa_PrepareToReceive 1 2\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("wexa_Confirm"), std::string::npos) << log;
    // CONVERSE reaches the executive as a call of its own.
    EXPECT_NE(log.find("wexa_Converse 2 4 1 0 32768\n"), std::string::npos) << log;
    // Task end: the conversation in send state ended normally, the one in receive state abnormally, both
    // before the commit.
    const size_t normal = log.find("wexa_Deallocate 2 6\n"), abnormal = log.find("wexa_Deallocate 1 1\n");
    EXPECT_NE(normal, std::string::npos) << log;
    EXPECT_NE(abnormal, std::string::npos) << log;
    // The last two scripted states decide this: state 2 (send) on conversation 2 leads to type 6,
    // state 4 (receive) on conversation 1 to type 1.
    EXPECT_LT(abnormal, log.find("wexa_Syncpoint")) << log;
}

// The program notes dtpb.sent and then sends again while the invite is pending. The missing
// dtpb.after shows that the task ended in that command.
TEST_F(ScriptedPartner, DataWhileAnInviteWaitsAbendsTheTask) {
    start("wexa_Allocate 0\n", "DTPB");
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(noted("dtpb.sent")) << messages();
    EXPECT_TRUE(consoleLine({"QMV029031E", "DTPB"})) << messages();
    EXPECT_TRUE(consoleLine({"ATCV"})) << messages();
    EXPECT_EQ(notes().count("dtpb.after"), 0u);
}

TEST_F(ScriptedPartner, AnErrorBehindTheDataReachesTheNextCommandAndForeignDataAbends) {
    // The look-ahead finds the partner's ISSUE ERROR (sense 08 89 00 00): the RECEIVE completes, the next
    // SEND is told and sends nothing; then a record of a kind the program cannot take.
    start("wexa_Allocate 0\nwexa_Receive 0 2 5 20\nwexa_Receive 0x7601A02F 1 5 0\nwexa_Receive 0 5 5 4\n"
          "wexa_Receive 0x7601A052 1 5 0\n",
          "DTPC");
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(noted("held.done")) << messages();
    auto n = notes();
    EXPECT_EQ(n["held.receive"], "22") << messages();
    // The error found by the look-ahead is held back, so RECEIVE reports only its cut record and
    // EIBERR stays 0 until the next command.
    EXPECT_EQ(n["held.err"], "0");
    EXPECT_EQ(n["held.send"], "0");
    EXPECT_EQ(n["held.senderr"], "255");
    // The sense bytes 08 89 read as a little-endian halfword give 8908.
    EXPECT_EQ(n["held.errcd"], "8908");
    // SEND returns the held error in place of sending, so no data call may appear at all.
    EXPECT_EQ(wexaLog().find("wexa_SendData"), std::string::npos) << wexaLog();
    // The record of the wrong kind abends the task with A29D.
    EXPECT_TRUE(consoleLine({"QMV029012E", "DTPC"})) << messages();
    EXPECT_TRUE(consoleLine({"A29D"})) << messages();
    EXPECT_EQ(notes().count("held.after"), 0u);
}

// Both attaches draw on one script, so the first back end must have finished before the second
// attach is made, or it could take the other's answers.
TEST_F(ScriptedPartner, ABackEndStartsWithItsPrincipalConversation) {
    // A partner's attach through the RPC listener's scheduler: the first with sync level confirm, the
    // second with a sync level no conversation has.
    start(
        "wexa_ExtractConvId 0 77\nwexa_GetAttributes 0 2\nwexa_ExtractConvId 0 78\nwexa_GetAttributes 0 4\n",
        "");
    ASSERT_TRUE(running()) << console();
    const kovatest::RpccOutput first = rpcc({"tpn", "DTPK", "?T PARTLU DTPK"});
    EXPECT_EQ(first.exit, 0) << first.text;
    ASSERT_TRUE(noted("back.done")) << messages();
    EXPECT_EQ(notes()["back.resp"], "0") << messages();
    ASSERT_TRUE(kovatest::eventually([&] { return wexaLog().find("wexa_Flush 77\n") != std::string::npos; },
                                     std::chrono::seconds(30)))
        << wexaLog();
    // 77 is the conversation id the script handed to the first attach; 5 bytes go out with the
    // application-data option 1.
    EXPECT_NE(wexaLog().find("wexa_SendData 77 5 1\n"), std::string::npos) << wexaLog();

    const kovatest::RpccOutput second = rpcc({"tpn", "DTPK", "?T PARTLU DTPK"});
    // The attach request itself succeeds even though the back end is then refused; the refusal
    // shows only on the console.
    EXPECT_EQ(second.exit, 0) << second.text;
    // The executive's level 4 would be the program's level 3, one above the highest there is.
    EXPECT_TRUE(consoleLine({"QMV029022E", "DTPK"})) << messages();
    EXPECT_TRUE(consoleLine({"QMV029023E", "A29C"})) << messages();
}

TEST_F(ScriptedPartner, NoTruncateKeepsTheRestAndASecondConnectProcessAbends) {
    // A record of 20 bytes not complete in 10 bytes of room, nothing behind it.
    start("wexa_Allocate 0\nwexa_Receive 0 3 5 10\nwexa_Receive 0x7601A052 1 5 0\n", "DTPD");
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(noted("whole.done")) << messages();
    auto n = notes();
    // The same kind of short room gave 22 in DTPA; with NOTRUNCATE the rest is kept for a later
    // RECEIVE and the response is normal.
    EXPECT_EQ(n["whole.resp"], "0") << messages();
    EXPECT_EQ(n["whole.length"], "10");
    EXPECT_EQ(n["whole.bytes"], "10");
    EXPECT_EQ(n["whole.compl"], "0") << "the record is not complete";
    // The log carries the program's own limit of 10 bytes.
    EXPECT_NE(wexaLog().find("wexa_Receive 1 10 0\n"), std::string::npos) << "straight into the room\n"
                                                                          << wexaLog();
    // The second CONNECT PROCESS on the same conversation is a state error and ends the task with
    // ATCV.
    EXPECT_TRUE(consoleLine({"QMV029005E", "CONNECT PROCESS"})) << messages();
    EXPECT_TRUE(consoleLine({"ATCV", "DTPD"})) << messages();
    EXPECT_EQ(notes().count("whole.after"), 0u);
}

TEST_F(ScriptedPartner, ConfirmWithWaitAbendsBeforeAnyLookup) {
    start("", "DTPE");
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(noted("both.sending")) << messages();
    EXPECT_TRUE(consoleLine({"A57A", "DTPE"})) << messages();
    // QMV029017E is the message for a conversation id that is not known. Its absence shows that
    // the option check comes first.
    EXPECT_EQ(messages().find("QMV029017E"), std::string::npos) << "no lookup\n" << messages();
    EXPECT_EQ(notes().count("both.after"), 0u);
}

TEST_F(ScriptedPartner, AtSyncLevelTwoTheEndIsLeftToTheSyncpoint) {
    // At task end the conversation is in send state: its deallocation goes with the syncpoint.
    start("wexa_Allocate 0\nwexa_ExtractState 0 2\n", "DTPF");
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(noted("sync2.done")) << messages();
    auto n = notes();
    EXPECT_EQ(n["sync2.connect"], "0") << messages();
    EXPECT_EQ(n["sync2.last"], "0");
    // SEND LAST succeeds and only marks the end, while asking to have it sent now with WAIT is
    // refused with INVREQ.
    EXPECT_EQ(n["sync2.wait"], "16");
    EXPECT_TRUE(consoleLine({"QMV029020E", "SEND WAIT"})) << messages();
    ASSERT_TRUE(kovatest::eventually([&] { return wexaLog().find("wexa_Syncpoint") != std::string::npos; },
                                     std::chrono::seconds(60)))
        << wexaLog() << messages();
    const std::string log = wexaLog();
    // The program's sync level 2 is the executive's 3.
    EXPECT_NE(log.find("sync=3 pips=\n"), std::string::npos) << log;
    // Type 8 is the deallocation tied to the syncpoint, so it must be logged before the commit.
    // Type 6, the immediate end, must not appear.
    const size_t end = log.find("wexa_Deallocate 1 8\n");
    EXPECT_NE(end, std::string::npos) << log;
    EXPECT_LT(end, log.find("wexa_Syncpoint")) << log;
    EXPECT_EQ(log.find("wexa_Deallocate 1 6\n"), std::string::npos) << log;
}

TEST_F(ScriptedPartner, IssueCommandsCheckTheConversationAndSendTheirIndication) {
    // One conversation at sync level 1; behind the RECEIVE's record the partner's error report, taken in
    // receive state; the partner asks for the turn while this side reports its error.
    start("wexa_Allocate 0\nwexa_ExtractState 0 4\nwexa_Receive 0 2 5 20\nwexa_Receive 0x7601A02F 1 5 0\n"
          "wexa_SendError 0 1\n",
          "DTPG");
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(noted("issue.done")) << messages();
    auto n = notes();
    // The conversation is allocated but not yet connected, state 81, so ISSUE PREPARE is refused.
    EXPECT_EQ(n["prep0.resp"], "16") << messages();
    EXPECT_TRUE(consoleLine({"QMV029009E", "state 81"})) << messages();
    EXPECT_EQ(n["att0.resp"], "0");
    EXPECT_EQ(n["att0.state"], "81");
    EXPECT_EQ(n["attnone.resp"], "16") << "EXTRACT ATTRIBUTES without STATE";
    EXPECT_EQ(n["proc0.resp"], "16") << "EXTRACT PROCESS on a conversation the task allocated";
    EXPECT_EQ(n["sig.resp"], "0") << messages();
    // Now the state is no longer the obstacle but the sync level: ISSUE PREPARE needs level 2 and
    // this conversation has 1.
    EXPECT_EQ(n["prep1.resp"], "16");
    EXPECT_TRUE(consoleLine({"QMV029006E", "SYNCLEVEL 1"})) << messages();
    EXPECT_EQ(n["conf.resp"], "0") << messages();
    // The 1 scripted for wexa_SendError is the partner's request to send, which sendError hands
    // back; the program sees it as SIGNAL and EIBSIG 255.
    EXPECT_EQ(n["err.resp"], "24") << "SIGNAL\n" << messages();
    EXPECT_EQ(n["err.sig"], "255");
    // The partner's error was held from the look-ahead. Reporting this side's own error drops it,
    // so neither EIBERR nor a sense code is left.
    EXPECT_EQ(n["err.err"], "0") << "the partner's report withdrawn";
    EXPECT_EQ(n["err.errcd"], "0");
    ASSERT_TRUE(noted("issue.done"));
    // After issue.done the program gives one more ISSUE CONFIRMATION that must abend, so the
    // message may come later than the note.
    EXPECT_TRUE(kovatest::eventually(
        [&] {
            return consoleLine({"ATCV", "DTPG"});
        },
        std::chrono::seconds(30)))
        << messages();
    EXPECT_TRUE(consoleLine({"QMV029005E", "ISSUE CONFIRMATION"})) << messages();
    EXPECT_EQ(notes().count("issue.after"), 0u);
    const std::string log = wexaLog();
    EXPECT_NE(log.find("wexa_RequestToSend 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("wexa_Confirmed 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("wexa_SendError 1 0 0\n"), std::string::npos) << log;
    // Equal first and last positions mean that the text occurs exactly once.
    EXPECT_EQ(log.find("wexa_Confirmed 1\n"), log.rfind("wexa_Confirmed")) << "the last one sent nothing\n"
                                                                           << log;
    // The refused ISSUE PREPARE commands must not have reached the partner.
    EXPECT_EQ(log.find("wexa_PrepareForSyncpoint"), std::string::npos) << log;
}

TEST_F(ScriptedPartner, IssueAbendDeliversAHeldFailureAndDropsAHeldBackout) {
    // Behind the first conversation's record a failure (TP not available), behind the second's a backout.
    start("wexa_Allocate 0\nwexa_Allocate 0\nwexa_Allocate 0\n"
          "wexa_ExtractState 0 4\nwexa_ExtractState 0 4\nwexa_ExtractState 0 1\n"
          "wexa_Receive 0 2 5 20\nwexa_Receive 0x7601A00B 1 5 0\n"
          "wexa_Receive 0 2 5 20\nwexa_Receive 0x7601A00F 1 5 0\n",
          "DTPH");
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(noted("abend.done")) << messages();
    auto n = notes();
    // A held failure outranks the abend the program wants to send: the command reports the failure
    // and sets EIBFREE, as there is no partner left to tell.
    EXPECT_EQ(n["abfail.resp"], "81") << messages();
    EXPECT_EQ(n["abfail.free"], "255");
    EXPECT_TRUE(consoleLine({"QMV029001E", "084c0000"})) << messages();
    // A held backout is dropped, so the abend goes out and the command succeeds. State 85 then
    // leaves the program only FREE.
    EXPECT_EQ(n["abback.resp"], "0") << messages();
    EXPECT_EQ(n["abback.err"], "0") << "the backout is not told";
    EXPECT_EQ(n["abback.state"], "85");
    EXPECT_EQ(n["abfree.resp"], "0");
    EXPECT_EQ(n["abfree.state"], "0");
    EXPECT_EQ(n["prep2.resp"], "0") << messages();
    EXPECT_TRUE(kovatest::eventually(
        [&] {
            return consoleLine({"ATCV", "DTPH"});
        },
        std::chrono::seconds(30)))
        << messages();
    // The task ends in a later WAIT CONVID given in a state that does not allow it.
    EXPECT_TRUE(consoleLine({"QMV029005E", "WAIT CONVID"})) << messages();
    EXPECT_EQ(notes().count("abend.after"), 0u);
    const std::string log = wexaLog();
    EXPECT_EQ(log.find("wexa_Deallocate 1 "), std::string::npos) << "the failed conversation is not ended\n"
                                                                 << log;
    // Type 1 is the abnormal deallocation, the same one task end uses for a conversation in
    // receive state.
    EXPECT_NE(log.find("wexa_Deallocate 2 1\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("wexa_Deallocate 2 "), log.rfind("wexa_Deallocate 2 ")) << "FREE sent nothing\n"
                                                                               << log;
    // On conversation 3 the turn must go to the partner before the prepare request.
    // PrepareToReceive carries type 3 here, not the 2 of WAIT CONVID.
    const size_t turn = log.find("wexa_PrepareToReceive 3 3\n");
    EXPECT_NE(turn, std::string::npos) << log;
    EXPECT_LT(turn, log.find("wexa_PrepareForSyncpoint 3\n")) << log;
}

TEST_F(ScriptedPartner, FreeAndWaitSendWhatTheStateAsks) {
    // States as FREE and WAIT CONVID ask for them: send (sync level 2), reset after the deferred end,
    // receive before the look-ahead, deallocated by the partner, send, receive twice; the third
    // deallocation finds the conversation failed.
    start("wexa_Allocate 0\nwexa_Allocate 0\nwexa_Allocate 0\nwexa_Allocate 0\nwexa_Allocate 0\n"
          "wexa_ExtractState 0 2\nwexa_ExtractState 0 1\nwexa_ExtractState 0 4\nwexa_ExtractState 0 0x800\n"
          "wexa_ExtractState 0 2\nwexa_ExtractState 0 4\nwexa_ExtractState 0 4\n"
          "wexa_Deallocate 0\nwexa_Deallocate 0\nwexa_Deallocate 0x7601A010\nwexa_Deallocate 0\n"
          "wexa_Receive 0 2 5 20\nwexa_Receive 0x7601A016 1 5 0\nwexa_Receive 0 2 5 20\nwexa_Receive "
          "0x7601A052 1 5 0\n",
          "DTPI");
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(noted("free.done")) << messages();
    auto n = notes();
    EXPECT_EQ(n["free0.resp"], "0") << messages();
    EXPECT_EQ(n["free0.state"], "0");
    // FREE removed the conversation, so the lookup at the start of WAIT CONVID fails with
    // NOTALLOC, 61.
    EXPECT_EQ(n["gone.resp"], "61") << "the freed convid is not known";
    EXPECT_TRUE(consoleLine({"QMV029017E", "WAIT CONVID"})) << messages();
    EXPECT_EQ(n["free2.resp"], "16") << messages();
    EXPECT_EQ(n["free2.rcode3"], "8");
    EXPECT_TRUE(consoleLine({"QMV029020E", "FREE"})) << messages();
    // ComDP_Wait refuses a pending deallocation at sync level 2 with INVREQ, 16, before it calls
    // the provider.
    EXPECT_EQ(n["wait2.resp"], "16") << "the deferred end belongs to the syncpoint";
    // Below sync level 2 the same command sends the deallocation with type 6 and marks the
    // conversation freed, hence state 85.
    EXPECT_EQ(n["wait1.resp"], "0") << messages();
    EXPECT_EQ(n["wait1.state"], "85");
    EXPECT_EQ(n["freed.free"], "255");
    EXPECT_EQ(n["freed.resp"], "0") << messages();
    // FREE succeeds although its deallocation came back with 0x7601A010, and the conversation is
    // gone afterwards (61).
    EXPECT_EQ(n["failed.resp"], "0") << messages();
    EXPECT_EQ(n["failed.gone"], "61");
    EXPECT_TRUE(kovatest::eventually(
        [&] {
            return consoleLine({"ATCV", "DTPI"});
        },
        std::chrono::seconds(30)))
        << messages();
    EXPECT_TRUE(consoleLine({"QMV029005E", "FREE"})) << messages();
    EXPECT_EQ(notes().count("free.after"), 0u);
    const std::string log = wexaLog();
    // Conversation 1 had its end deferred to the syncpoint, so no immediate deallocation may be
    // logged for it.
    EXPECT_EQ(log.find("wexa_Deallocate 1 6\n"), std::string::npos) << "nothing sent at sync level 2\n"
                                                                    << log;
    // If the calls come in the order listed, the third answer, the failure, goes to type 6 on
    // conversation 4, and type 7 then follows. Conversation 3, already deallocated by the partner,
    // gets type 7 alone.
    for (const char *line :
         {"wexa_Deallocate 2 6\n", "wexa_Deallocate 3 7\n", "wexa_Deallocate 4 6\n", "wexa_Deallocate 4 7\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

TEST_F(ScriptedPartner, ExtractProcessShowsWhatTheBackEndWasAttachedFor) {
    start("wexa_ExtractConvId 0 77\nwexa_GetAttributes 0 3\n", "");
    ASSERT_TRUE(running()) << console();
    const kovatest::RpccOutput attach = rpcc({"tpn", "DTPL", "?T PARTLU TPNAME7"});
    EXPECT_EQ(attach.exit, 0) << attach.text;
    ASSERT_TRUE(noted("proc.done")) << messages();
    auto n = notes();
    EXPECT_EQ(n["proc.resp"], "0") << messages();
    // The name fills 32 characters, 7 of text and 25 blanks, while the length counts only the 7.
    // It is the name from the attach, not the transaction DTPL.
    EXPECT_EQ(n["proc.name"], "TPNAME7" + std::string(25, ' '));
    EXPECT_EQ(n["proc.namelength"], "7");
    // The scripted 3 becomes 2 for the program.
    EXPECT_EQ(n["proc.sync"], "2");
    EXPECT_EQ(n["proc.piplength"], "0") << "the attach carried no PIP items";
    EXPECT_EQ(n["proc.same"], "1");
    EXPECT_TRUE(kovatest::eventually(
        [&] {
            return consoleLine({"A57A", "DTPL"});
        },
        std::chrono::seconds(30)))
        << messages();
    // The diagnosis text is looked for in the symptom records, not on the console, and may be
    // written later than the abend message.
    EXPECT_TRUE(kovatest::eventually(
        [&] {
            return kovatest::readSymptoms(dir()).find("PIPLIST specified without PIPLENGTH") !=
                   std::string::npos;
        },
        std::chrono::seconds(30)))
        << kovatest::readSymptoms(dir());
    EXPECT_EQ(notes().count("proc.after"), 0u);
}
