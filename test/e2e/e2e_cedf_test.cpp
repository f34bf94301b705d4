// CEDF from real emulators: s3270 on kovatnd. Each reply is compared with the catalogue text of its screen
// text number, so the test holds whatever the wording.
#include "test/e2e/e2e_cedf.h"
#include "test/support/serverkill.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace e2e_cedf_test {

using namespace e2e_cedf;
using e2etest::Emulator;

TEST_F(Cedf, TwoEmulatorsSwitchDiagnosisOnAndOffAndEachFaultyInputGetsItsText) {
    Emulator t1, t2;
    std::string id1, id2;
    twoTerminals(t1, t2, id1, id2);
    if (HasFatalFailure()) return;

    // Off in lower case from its own terminal, on again from the other one, off again by its id.
    std::string want = screenText(9, id2);
    EXPECT_NE(t2.enter("cedf " + id2 + ",off", want).find(want), std::string::npos);
    want = screenText(8, id2);
    EXPECT_NE(t1.enter("CEDF " + id2, want).find(want), std::string::npos);
    want = screenText(9, id2);
    EXPECT_NE(t1.enter("CEDF " + id2 + ",OFF", want).find(want), std::string::npos);
    // Off for a terminal no marker hangs on still answers that it is off.
    EXPECT_NE(t1.enter("CEDF " + id2 + ",OFF", want).find(want), std::string::npos);

    const struct {
        const char *input;
        uint32_t text;
        std::string insert;
    } faults[] = {
        {"CEDF ABCDE", 6, ""},  {"CEDF T2 X", 76, ""},    {"CEDF T2,", 76, ""},
        {"CEDF T2,ONX", 2, ""}, {"CEDF ZZZZ", 7, "ZZZZ"}, {"CEDF KOVA", 4, ""},
    };
    for (const auto &f : faults) {
        want = screenText(f.text, f.insert);
        EXPECT_NE(t1.enter(f.input, want).find(want), std::string::npos) << f.input;
    }
    EXPECT_EQ(messages().find("QMV014016E"), std::string::npos) << "no transaction abended";
    EXPECT_EQ(messages().find("QMV019"), std::string::npos) << messages();
}

TEST_F(Cedf, AMarkedTerminalsProgramGetsASessionShownOnTheDisplayTerminalThatPF3EndsAndFreesTheMarker) {
    Emulator t1, t2;
    std::string id1, id2;
    t2DiagnosedOnT1(t1, t2, id1, id2);
    if (HasFatalFailure()) return;

    // The program on T2 opens a session at its first intercept and T1 shows it; PF3 ends the session, so
    // T1 gets the closing text and T2's program runs to its end.
    ASSERT_TRUE(t2.run("Toggle(aidWait,clear)") && t2.type("EDFP"));
    const std::string status = screenText(46);
    ASSERT_NE(t1.awaitScreen({status}).find(status), std::string::npos) << t1.screen();
    ASSERT_TRUE(t1.type("", "PF(3)"));
    const std::string ended = screenText(81);
    const std::string ran = "EDFP ran to its end.";
    EXPECT_NE(t1.awaitScreen({ended}).find(ended), std::string::npos) << t1.screen();
    EXPECT_NE(t2.awaitScreen({ran}).find(ran), std::string::npos) << t2.screen();

    // The session's end freed the marker: the next run on T2 is not diagnosed and T1 stays as it was.
    ASSERT_TRUE(t1.type("", "Clear()"));
    ASSERT_TRUE(t2.run("Toggle(aidWait,set)"));
    EXPECT_NE(t2.enter("EDFP", ran).find(ran), std::string::npos);
    // A diagnosed task writes T1 before it goes on, so T1 would show its screen by now.
    EXPECT_EQ(t1.screen().find(status), std::string::npos) << t1.screen();
    const std::string want = screenText(9, id2);
    EXPECT_NE(t1.enter("CEDF " + id2 + ",OFF", want).find(want), std::string::npos);
    EXPECT_EQ(messages().find("QMV014016E"), std::string::npos) << "no transaction abended";
    EXPECT_EQ(messages().find("QMV019"), std::string::npos) << messages();
}

// CEDF has a transaction key of its own: a signed-on user who holds only key 1 cannot put another user's
// terminal under diagnosis, and that user's task runs to its end on its own terminal, shown nowhere else.
TEST_F(Cedf, AUserWithoutCedfsKeyCannotDiagnoseAnotherUsersTerminal) {
    Emulator t1, t2;
    std::string id1, id2;
    twoTerminals(t1, t2, id1, id2);
    if (HasFatalFailure()) return;
    for (auto [e, id] : {std::pair{&t1, id1}, std::pair{&t2, id2}}) {
        const std::string off = screenText(9, id);
        ASSERT_NE(e->enter("CEDF ,OFF", off).find(off), std::string::npos);
    }
    ASSERT_TRUE(signOn(t2, "CLERK")) << t2.screen();
    ASSERT_TRUE(signOn(t1, "SNOOPER")) << t1.screen();

    const std::string refused = "Transaction CEDF ended abnormally with abend code A146.";
    std::string s = t1.enter("CEDF " + id2, refused);
    EXPECT_NE(s.find(refused), std::string::npos) << s << messages();
    EXPECT_EQ(s.find(screenText(8, id2)), std::string::npos) << s;
    const std::string ran = "EDFP ran to its end.";
    s = t2.enter("EDFP", ran);
    EXPECT_NE(s.find(ran), std::string::npos) << s << t1.screen();
    EXPECT_EQ(t1.screen().find(screenText(46)), std::string::npos) << t1.screen();
    EXPECT_TRUE(consoleLine({kovatest::messageName(0x0380F041u), "CEDF", "A146"})) << messages();
}

// A refusal shown on the task's own terminal stays until the user's key, so that the program's output does
// not replace it unread; the program then runs undiagnosed.
TEST_F(Cedf, ARefusalOnTheTasksOwnTerminalStaysUntilAKey) {
    Emulator t1;
    port_ = startGateway();
    ASSERT_GT(port_, 0);
    ASSERT_TRUE(t1.connect(port_)) << "s3270 is missing: scripts/install-deps.sh installs it";
    const std::string id = ownId(t1); // marks T1 for its own tasks
    ASSERT_FALSE(id.empty()) << t1.screen();
    const std::string ran = "EDFP ran to its end.", refused = screenText(88);
    ASSERT_TRUE(t1.type("", "Clear()") && t1.type("EDFK"));
    std::string s = t1.awaitScreen({refused});
    ASSERT_NE(s.find(refused), std::string::npos) << s << messages();
    // The program's output would come within a second were the task let go.
    s = t1.awaitScreen({ran}, std::chrono::milliseconds(6000));
    EXPECT_EQ(s.find(ran), std::string::npos) << s;
    EXPECT_NE(s.find(refused), std::string::npos) << s;
    ASSERT_TRUE(t1.type("", "Enter()"));
    s = t1.awaitScreen({ran});
    EXPECT_NE(s.find(ran), std::string::npos) << s << messages();
    EXPECT_NE(messages().find("QMV019019E"), std::string::npos) << messages();
    EXPECT_EQ(messages().find("QMV014016E"), std::string::npos) << "no transaction abended";
}

// On the task's own terminal a stop after suppressed displays goes straight to its screen: the program's
// output since the last one is not shown first (waiting for a key).
TEST_F(Cedf, OnItsOwnTerminalAStopAfterSuppressedDisplaysShowsItsScreenAtOnce) {
    Emulator t1;
    port_ = startGateway();
    ASSERT_GT(port_, 0);
    ASSERT_TRUE(t1.connect(port_)) << "s3270 is missing: scripts/install-deps.sh installs it";
    ASSERT_FALSE(ownId(t1).empty()) << t1.screen(); // marks T1 for its own tasks
    std::string s = t1.enter("EDFW", screenText(46));
    ASSERT_TRUE(at(s, 2, 12, screenText(46))) << s << messages();
    // Suppressed: the program's first text reaches the screen, and task end (a stop by default) shows at
    // once.
    ASSERT_TRUE(t1.type("", "PF(4)"));
    s = t1.awaitScreen({screenText(53)});
    ASSERT_TRUE(at(s, 2, 12, screenText(53))) << s;
    ASSERT_TRUE(t1.type("", "Enter()"));
    const std::string ran = "EDFW ran to its end.";
    EXPECT_NE(t1.awaitScreen({ran}).find(ran), std::string::npos) << t1.screen();
    EXPECT_EQ(messages().find("QMV014016E"), std::string::npos) << "no transaction abended";
    EXPECT_EQ(messages().find("QMV019"), std::string::npos) << messages();
}

// HELP from a terminal's program: a key without a help map runs the help program, which shows the key's help
// (or that it has none; every transaction of the HTML help's pages has some) until a key; the command then
// says that the help took the screen.
TEST_F(Cedf, HelpForAProgramsKeyRunsTheHelpProgramWhichShowsItUntilAKey) {
    Emulator t1;
    port_ = startGateway();
    ASSERT_GT(port_, 0);
    ASSERT_TRUE(t1.connect(port_)) << "s3270 is missing: scripts/install-deps.sh installs it";
    std::string s = t1.enter("HLPE", "SGON - SIGN ON");
    ASSERT_NE(s.find("SGON - SIGN ON"), std::string::npos) << s << messages();
    EXPECT_NE(s.find("Press ENTER to return."), std::string::npos) << s;
    ASSERT_TRUE(t1.type("", "Enter()"));
    const std::string none = "No help is available for 'ZZZZ'.";
    s = t1.awaitScreen({none});
    ASSERT_NE(s.find(none), std::string::npos) << s;
    EXPECT_EQ(s.find("SGON - SIGN ON"), std::string::npos) << s << "each help erases the screen";
    // A transaction of the HTML help's pages has help here too.
    ASSERT_TRUE(t1.type("", "Enter()"));
    const std::string paged = "This region has no transaction CEMT";
    s = t1.awaitScreen({paged});
    EXPECT_NE(s.find(paged), std::string::npos) << s;
    EXPECT_EQ(s.find("No help is available for 'CEMT'."), std::string::npos) << s;
    ASSERT_TRUE(t1.type("", "Enter()"));
    const std::string answered = "HLPE help 0/1 0/1 0/1";
    EXPECT_NE(t1.awaitScreen({answered}).find(answered), std::string::npos) << t1.screen() << messages();
    EXPECT_EQ(messages().find("QMV014016E"), std::string::npos) << "no transaction abended";
}

// Stage J: the guide's screen transaction NAME on T2 stepped from T1 through its first command, RECEIVE MAP,
// which answers MAPFAIL on a screen that holds no map; PF3 ends the session and NAME's map reaches T2.
TEST_F(Cedf, TheGuidesScreenTransactionIsSteppedThroughItsReceiveMapAndItsMapReachesItsTerminal) {
    Emulator t1, t2;
    std::string id1, id2;
    t2DiagnosedOnT1(t1, t2, id1, id2);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(t2.run("Toggle(aidWait,clear)") && t2.type("NAME"));
    std::string s = t1.awaitScreen({screenText(46)});
    ASSERT_TRUE(at(s, 2, 12, screenText(46))) << s << t2.screen() << messages();
    ASSERT_TRUE(t1.type("", "Enter()"));
    s = t1.awaitScreen({screenText(47), "RECEIVE MAP"});
    ASSERT_TRUE(at(s, 2, 12, screenText(47))) << s;
    EXPECT_TRUE(at(s, 3, 12, "RECEIVE MAP")) << s;
    EXPECT_NE(s.find("MAPSET ('NAMESET')"), std::string::npos) << s;
    EXPECT_TRUE(at(s, 17, 10, "00010")) << "RECEIVE MAP's statement\n" << s;
    ASSERT_TRUE(t1.type("", "Enter()"));
    s = t1.awaitScreen({screenText(49)});
    ASSERT_TRUE(at(s, 2, 12, screenText(49))) << s;
    EXPECT_TRUE(at(s, 18, 14, "MAPFAIL")) << s;
    EXPECT_TRUE(at(s, 18, 42, "EIBRESP=36")) << s;
    ASSERT_TRUE(t1.type("", "PF(3)"));
    const std::string ended = screenText(81), map = "Type your name and press ENTER.";
    EXPECT_NE(t1.awaitScreen({ended}).find(ended), std::string::npos) << t1.screen();
    s = t2.awaitScreen({"WHAT IS YOUR NAME?", map});
    EXPECT_NE(s.find(map), std::string::npos) << s;
    EXPECT_EQ(messages().find("QMV014016E"), std::string::npos) << "no transaction abended";
}

// T2 put under diagnosis from T1, and a third emulator T3 for CEDF while the session runs.
class CedfSession : public Cedf {
  protected:
    void SetUp() override {
        Cedf::SetUp();
        if (HasFatalFailure()) return;
        twoTerminals(t1_, t2_, id1_, id2_);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(t3_.connect(port_));
        id3_ = ownId(t3_);
        ASSERT_FALSE(id3_.empty());
        for (auto [e, id] : {std::pair{&t2_, id2_}, std::pair{&t3_, id3_}}) {
            const std::string off = screenText(9, id);
            ASSERT_NE(e->enter("CEDF ,OFF", off).find(off), std::string::npos);
        }
        const std::string on = screenText(8, id2_);
        ASSERT_NE(t1_.enter("CEDF " + id2_, on).find(on), std::string::npos);
    }
    // T3's CEDF for T2: the screen text it answers with (9 off, 10 in use), or 0.
    int offFromT3() {
        const std::string s = t3_.enter("CEDF " + id2_ + ",OFF", "CEDF:");
        for (int text : {9, 10})
            if (s.find(screenText(uint32_t(text), id2_)) != std::string::npos) return text;
        return 0;
    }
    Emulator t1_, t2_, t3_;
    std::string id1_, id2_, id3_;
};

// Each key is typed as soon as the screen it answers shows: the gateway counts a display terminal's
// converse as waiting for its reply before that screen is written.
TEST_F(CedfSession, TheDisplayTerminalStepsFromProgramInitiationToTaskEndAndTheMarkerStaysInUseMeanwhile) {
    // T2's keyboard stays locked while its task waits for T1: the key does not wait for the host.
    ASSERT_TRUE(t2_.run("Toggle(aidWait,clear)") && t2_.type("EDFP"));
    // Program initiation on T1: the transaction, the status text, the EIB from its first row, the keys.
    const std::string status = screenText(46);
    std::string s = t1_.awaitScreen({status, "EIBTIME      ="});
    ASSERT_NE(s.find(status), std::string::npos)
        << s << t2_.screen() << messages() << kovatest::readSymptoms(dir());
    EXPECT_TRUE(at(s, 1, 16, "EDFP")) << s;
    EXPECT_TRUE(at(s, 1, 32, "EDFP")) << s;
    EXPECT_TRUE(at(s, 2, 12, status)) << s;
    EXPECT_TRUE(at(s, 4, 5, "EIBTIME      =")) << s;
    EXPECT_TRUE(at(s, 6, 20, "'EDFP'")) << s;
    EXPECT_TRUE(at(s, 20, 1, screenText(70))) << s;
    EXPECT_TRUE(at(s, 21, 1, "PF1 :")) << s;
    EXPECT_TRUE(at(s, 21, 33, screenText(43))) << s;
    EXPECT_TRUE(at(s, 22, 59, std::string(19, ' '))) << s << "PF6 is blank on another terminal";
    // The task number in the header, right-justified in ten columns, is the EIB's EIBTASKN.
    const std::string number = row(s, 1).substr(56, 10);
    ASSERT_EQ(number.find_first_not_of(' '), number.find_first_of("0123456789")) << s;
    EXPECT_EQ(number.substr(number.find_first_not_of(' ')).find_first_not_of("0123456789"), std::string::npos)
        << s;
    ASSERT_TRUE(at(s, 7, 5, "EIBTASKN     =")) << s;
    EXPECT_EQ(std::stol(number), std::stol(row(s, 7).substr(20))) << s;
    EXPECT_GT(std::stol(number), 0) << s;
    // PF8 shows the next 13 EIB rows with the scroll mark above and below.
    ASSERT_TRUE(t1_.type("", "PF(8)"));
    s = t1_.awaitScreen({"EIBRSRCE     ="});
    EXPECT_TRUE(at(s, 4, 5, "EIBRSRCE     =")) << s;
    EXPECT_TRUE(at(s, 4, 1, "+")) << s;
    EXPECT_TRUE(at(s, 16, 1, "+")) << s;
    // A key without a function on this screen gets text 19 and the same screen.
    ASSERT_TRUE(t1_.type("", "PF(11)"));
    s = t1_.awaitScreen({screenText(19)});
    EXPECT_TRUE(at(s, 19, 1, screenText(19))) << s;
    // A second PF8 shows the last rows, a third changes nothing (PF11's text 19 marks its screen as
    // shown); PF7 goes back.
    ASSERT_TRUE(t1_.type("", "PF(8)"));
    s = t1_.awaitScreen({"EIBSYNRB     ="});
    EXPECT_TRUE(at(s, 4, 5, "EIBSYNRB     =")) << s;
    EXPECT_TRUE(at(s, 4, 1, "+")) << s;
    EXPECT_FALSE(at(s, 19, 1, screenText(19))) << s << "the message went with the next input";
    std::string last;
    for (int r = 4; r <= 16; ++r)
        last += row(s, r) + "\n";
    ASSERT_TRUE(t1_.type("", "PF(8)") && t1_.type("", "PF(11)"));
    s = t1_.awaitScreen({screenText(19)});
    std::string now;
    for (int r = 4; r <= 16; ++r)
        now += row(s, r) + "\n";
    EXPECT_EQ(now, last) << "a third PF8";
    ASSERT_TRUE(t1_.type("", "PF(7)"));
    s = t1_.awaitScreen({"EIBRSRCE     ="});
    EXPECT_TRUE(at(s, 4, 5, "EIBRSRCE     =")) << s;
    ASSERT_TRUE(t1_.type("", "PF(7)"));
    s = t1_.awaitScreen({"EIBTIME      ="});
    EXPECT_FALSE(at(s, 19, 1, screenText(19))) << s << "the message went with the next input";

    // While the session runs, CEDF from a third terminal leaves T2's marker alone.
    EXPECT_EQ(offFromT3(), 10);

    // ENTER: the program goes on (its command is not shown yet) to task termination, which asks whether
    // the session goes on; ENTER with the reply as it stands ends it.
    ASSERT_TRUE(t1_.type("", "Enter()"));
    s = t1_.awaitScreen({screenText(53)});
    EXPECT_TRUE(at(s, 2, 12, screenText(53))) << s;
    EXPECT_TRUE(at(s, 19, 1, screenText(54))) << s;
    EXPECT_TRUE(at(s, 19, 62, screenText(55))) << s;
    EXPECT_TRUE(at(s, 19, 73, screenText(86))) << s;
    EXPECT_TRUE(at(s, 1, 32, "EDFP    ")) << s << "the program that ran";
    // A reply that is neither yes nor no gets text 75 and the same screen.
    ASSERT_TRUE(t1_.type("maybe", "Enter()"));
    s = t1_.awaitScreen({screenText(75)});
    EXPECT_TRUE(at(s, 19, 1, screenText(75))) << s;
    EXPECT_TRUE(at(s, 2, 12, screenText(53))) << s;
    // "yes": this task's session ends (text 82) but the marker stays on for T2's next task, whose program
    // initiation shows on T1 again.
    ASSERT_TRUE(t1_.run("EraseEOF()") && t1_.type("yes", "Enter()"));
    const std::string ran = "EDFP ran to its end.", taskEnded = screenText(82);
    s = t1_.awaitScreen({taskEnded});
    EXPECT_NE(s.find(taskEnded), std::string::npos) << s;
    EXPECT_EQ(s.find("session has ended"), std::string::npos) << s << "the session goes on";
    EXPECT_NE(t2_.awaitScreen({ran}).find(ran), std::string::npos) << t2_.screen();
    ASSERT_TRUE(t2_.type("", "Clear()") && t2_.type("EDFP"));
    s = t1_.awaitScreen({status});
    EXPECT_TRUE(at(s, 2, 12, status)) << s;
    ASSERT_TRUE(t1_.type("", "Enter()"));
    s = t1_.awaitScreen({screenText(53)});
    ASSERT_TRUE(t1_.type("", "Enter()"));
    const std::string ended = screenText(81);
    EXPECT_NE(t1_.awaitScreen({ended}).find(ended), std::string::npos) << t1_.screen();
    EXPECT_NE(t2_.awaitScreen({ran}).find(ran), std::string::npos) << t2_.screen();
    // The session's end frees the marker, just after T1's closing text.
    EXPECT_TRUE(kovatest::eventually([&] { return offFromT3() == 9; }, std::chrono::seconds(30)))
        << t3_.screen();
    EXPECT_EQ(messages().find("QMV014016E"), std::string::npos)
        << "no transaction abended: " << messages() << kovatest::readSymptoms(dir());
    EXPECT_EQ(messages().find("QMV019"), std::string::npos) << messages();
}

TEST_F(CedfSession, AnAbendedTasksEndShowsTheAbendCodeAndAsksWhetherTheSessionGoesOn) {
    ASSERT_TRUE(t2_.run("Toggle(aidWait,clear)") && t2_.type("EDFA"));
    std::string s = t1_.awaitScreen({screenText(46)});
    ASSERT_TRUE(at(s, 2, 12, screenText(46))) << s;
    ASSERT_TRUE(t1_.type("", "Enter()"));
    // The program abends: abnormal task termination with the line window's text 57 and the code, the EIB
    // and the reply; PF12 has no function here.
    s = t1_.awaitScreen({screenText(58)});
    ASSERT_TRUE(at(s, 2, 12, screenText(58))) << s << messages();
    EXPECT_TRUE(at(s, 18, 1, screenText(57))) << s;
    EXPECT_TRUE(at(s, 18, 14, "EDFA")) << s;
    EXPECT_TRUE(at(s, 4, 5, "EIBTIME      =")) << s;
    EXPECT_TRUE(at(s, 19, 73, screenText(86))) << s;
    EXPECT_TRUE(at(s, 1, 32, "EDFA    ")) << s << "the program that ran";
    EXPECT_TRUE(at(s, 13, 5, "EIBFN        = X'0E0C'  ABEND")) << s << "the command that abended";
    ASSERT_TRUE(t1_.type("", "PF(12)"));
    s = t1_.awaitScreen({screenText(19)});
    EXPECT_TRUE(at(s, 19, 1, screenText(19))) << s;
    // PF2 shows the EIB in hexadecimal, with each value's address.
    ASSERT_TRUE(t1_.type("", "PF(2)"));
    s = t1_.awaitScreen({"EIBTRNID     = X'"});
    EXPECT_TRUE(at(s, 6, 20, "X'45444641'")) << s;
    EXPECT_TRUE(at(s, 6, 64, screenText(24))) << s;
    // ENTER with the reply "no" ends the session.
    ASSERT_TRUE(t1_.type("", "Enter()"));
    const std::string ended = screenText(81);
    EXPECT_NE(t1_.awaitScreen({ended}).find(ended), std::string::npos) << t1_.screen();
    EXPECT_NE(t2_.awaitScreen({"EDFA"}).find("EDFA"), std::string::npos) << t2_.screen();
    // T2 shows what was typed there already: the session's share goes as the abended task ends, which may
    // come after T1's closing text.
    EXPECT_TRUE(kovatest::eventually([&] { return offFromT3() == 9; }, std::chrono::seconds(30)))
        << t3_.screen();
    EXPECT_EQ(messages().find("QMV019"), std::string::npos) << messages();
}

TEST_F(CedfSession, AUserWhoMayNotDebugTheTransactionGetsTheRefusalAndTheTaskRunsUndiagnosed) {
    const std::string ran = "EDFP ran to its end.", refused = screenText(88);
    EXPECT_NE(t2_.enter("EDFK", ran).find(ran), std::string::npos) << t2_.screen();
    EXPECT_NE(t1_.awaitScreen({refused}).find(refused), std::string::npos) << t1_.screen() << messages();
    const std::string text = messages();
    const size_t at = text.find("QMV019019E");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    for (const std::string &insert : {std::string("KOVADEF"), id1_, std::string("EDFK")})
        EXPECT_NE(line.find(insert), std::string::npos) << insert << " in " << line;
    // No session was set up: CEDF may switch T2 off (once the refused task has let go of the marker).
    EXPECT_TRUE(kovatest::eventually([&] { return offFromT3() == 9; }, std::chrono::seconds(30)))
        << t3_.screen();
}

TEST_F(CedfSession, AServerKilledUnderASessionGivesTheMarkerBack) {
    ASSERT_TRUE(t2_.run("Toggle(aidWait,clear)") && t2_.type("EDFP"));
    const std::string status = screenText(46);
    ASSERT_NE(t1_.awaitScreen({status}).find(status), std::string::npos) << t1_.screen();
    ASSERT_EQ(offFromT3(), 10);
    // The task waits for T1's key in one of the servers: each is killed, and the region starts others.
    for (const auto &[id, pid] : running("kovaas"))
        ASSERT_TRUE(kovatest::killOutsideCrucialHolds(pid)) << id;
    using namespace std::chrono_literals;
    EXPECT_TRUE(kovatest::eventually([&] { return offFromT3() == 9; }, 30s)) << t3_.screen() << console();
    EXPECT_TRUE(running()) << console();
}

// The display terminal's emulator goes away while a screen waits for its key: QMV019006E, the session ends
// without its closing text (no second attempt to write the lost terminal), and the program runs to its end.
TEST_F(CedfSession, AnEmulatorGoneDuringADisplayEndsTheSessionWithoutItsClosingText) {
    ASSERT_TRUE(t2_.run("Toggle(aidWait,clear)") && t2_.type("EDFP"));
    const std::string status = screenText(46);
    ASSERT_NE(t1_.awaitScreen({status}).find(status), std::string::npos) << t1_.screen();
    ASSERT_TRUE(t1_.run("Disconnect()"));
    const std::string ran = "EDFP ran to its end.";
    EXPECT_NE(t2_.awaitScreen({ran}).find(ran), std::string::npos) << t2_.screen() << messages();
    using namespace std::chrono_literals;
    const std::string lost = kovatest::messageName(0x04C06019u);
    ASSERT_TRUE(kovatest::eventually([&] { return messages().find(lost) != std::string::npos; }, 30s))
        << messages();
    EXPECT_TRUE(kovatest::eventually([&] { return offFromT3() == 9; }, 30s)) << t3_.screen();
    const std::string text = messages();
    const size_t at = text.find(lost);
    EXPECT_NE(text.substr(at, text.find('\n', at) - at).find(id1_), std::string::npos) << text;
    EXPECT_EQ(text.find(lost, at + 1), std::string::npos) << text;
    EXPECT_EQ(text.find("QMV014016E"), std::string::npos) << "no transaction abended: " << text;
}

} // namespace e2e_cedf_test
