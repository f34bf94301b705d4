// CEDF's command, stop-condition, working-storage and EIB screens on a real emulator: T2 runs EDFC under
// diagnosis and T1 shows its screens. Texts are the catalogue's, positions the screens' columns.
#include "test/e2e/e2e_cedf.h"

#include <gtest/gtest.h>

#include <string>

namespace e2e_cedf_screens_test {

using namespace e2e_cedf;
using e2etest::Emulator;

class CedfScreens : public Cedf {
  protected:
    void SetUp() override {
        Cedf::SetUp();
        if (HasFatalFailure()) return;
        twoTerminals(t1_, t2_, id1_, id2_);
        if (HasFatalFailure()) return;
        const std::string off = screenText(9, id2_), on = screenText(8, id2_);
        ASSERT_NE(t2_.enter("CEDF ,OFF", off).find(off), std::string::npos);
        ASSERT_NE(t1_.enter("CEDF " + id2_, on).find(on), std::string::npos);
        // T2's keyboard stays locked while its task waits for T1: the key does not wait for the host.
        ASSERT_TRUE(t2_.run("Toggle(aidWait,clear)") && t2_.type("EDFC"));
        const std::string s = t1_.awaitScreen({screenText(46)});
        ASSERT_TRUE(at(s, 2, 12, screenText(46))) << s << messages();
    }
    // Types text at row and column (from 1) of T1, after erasing the rest of the field unless overtype.
    bool typeAt(int r, int c, const std::string &text, bool overtype = false) {
        return t1_.run("Wait(30,Unlock)") &&
               t1_.run("MoveCursor(" + std::to_string(r - 1) + "," + std::to_string(c) + ")") &&
               (overtype || t1_.run("EraseEOF()")) && (text.empty() || t1_.run("String(\"" + text + "\")"));
    }
    // A key on T1, then T1's screen once it holds every one of texts.
    std::string press(const std::string &key, const std::vector<std::string> &texts) {
        EXPECT_TRUE(t1_.type("", key)) << key;
        return t1_.awaitScreen(texts);
    }
    // PF8 on the working-storage screen: the screen once its first row moved on.
    std::string nextPage(const std::string &s) {
        using namespace std::chrono_literals;
        const std::string before = row(s, 3);
        EXPECT_TRUE(t1_.type("", "PF(8)"));
        std::string now = s;
        EXPECT_TRUE(kovatest::eventually([&] { return row(now = t1_.screen(), 3) != before; }, 30s)) << now;
        return now;
    }
    // ENTER through the session's last screens to its end (what the program saw, its last command's FROM
    // showed before it ran).
    void toTheEnd() {
        std::string s = press("Enter()", {screenText(53)});
        ASSERT_TRUE(at(s, 2, 12, screenText(53))) << s;
        const std::string ended = screenText(81);
        EXPECT_NE(press("Enter()", {ended}).find(ended), std::string::npos) << t1_.screen();
        EXPECT_EQ(messages().find("QMV014016E"), std::string::npos) << "no transaction abended";
        EXPECT_EQ(messages().find("QMV019"), std::string::npos) << messages();
    }
    Emulator t1_, t2_;
    std::string id1_, id2_;
};

TEST_F(CedfScreens, EachCommandShowsBeforeAndAfterItAndTheUserChangesItsResponseOrMakesItANoOperation) {
    // Before READQ TS: the command with its arguments, the statement and the function code.
    std::string s = press("Enter()", {screenText(47), "EXEC KOVA"});
    ASSERT_TRUE(at(s, 2, 12, screenText(47))) << s;
    EXPECT_TRUE(at(s, 3, 2, "EXEC KOVA")) << s;
    EXPECT_TRUE(at(s, 3, 12, "READQ TS")) << s;
    EXPECT_NE(s.find("QUEUE ('EDFNONE ')"), std::string::npos) << s;
    EXPECT_TRUE(at(s, 17, 1, screenText(48))) << s;
    EXPECT_TRUE(at(s, 17, 10, "00010")) << s;
    EXPECT_TRUE(at(s, 17, 42, "EIBFN=X'0A04'")) << s;
    // Over the name only NOP words or blanks may be typed: anything else keeps the command.
    ASSERT_TRUE(typeAt(3, 12, "READQ"));
    s = press("Enter()", {screenText(18)});
    EXPECT_TRUE(at(s, 19, 1, screenText(18))) << s;
    EXPECT_TRUE(at(s, 3, 12, "READQ TS")) << s;

    // After it: the queue is not there; typing "normal" over the response changes what the program sees.
    s = press("Enter()", {screenText(49)});
    ASSERT_TRUE(at(s, 2, 12, screenText(49))) << s;
    EXPECT_TRUE(at(s, 18, 1, screenText(51))) << s;
    EXPECT_TRUE(at(s, 18, 14, "QIDERR")) << s;
    EXPECT_TRUE(at(s, 18, 42, "EIBRESP=44")) << s;
    ASSERT_TRUE(typeAt(18, 14, "  qiderr"));
    s = press("Enter()", {screenText(21)});
    EXPECT_TRUE(at(s, 19, 1, screenText(21))) << s << "leading blanks name no response";
    ASSERT_TRUE(typeAt(18, 14, "normal"));
    s = press("Enter()", {"EIBRESP=0 "});
    EXPECT_TRUE(at(s, 18, 14, "NORMAL")) << s;
    EXPECT_TRUE(at(s, 2, 12, screenText(49))) << s;

    // WRITEQ TS made a no-operation: "n" shows NOOP, the after screen says it did not run, and the
    // program's own READQ TS of that queue then finds none.
    s = press("Enter()", {screenText(47), "WRITEQ TS"});
    ASSERT_TRUE(at(s, 3, 12, "WRITEQ TS")) << s;
    EXPECT_TRUE(at(s, 17, 10, "00020")) << s;
    ASSERT_TRUE(typeAt(3, 12, "n"));
    s = press("Enter()", {"NOOP"});
    EXPECT_TRUE(at(s, 3, 12, "NOOP")) << s;
    s = press("Enter()", {screenText(50)});
    EXPECT_TRUE(at(s, 2, 12, screenText(50))) << s;

    // SEND TEXT: its FROM shows the program's text; PF2 shows values in hexadecimal with their address.
    s = press("Enter()", {screenText(47), "SEND TEXT"});
    EXPECT_NE(s.find("FROM ('EDFC WORKING STORAGE r=0 q=44')"), std::string::npos) << s;
    s = press("PF(2)", {"X'4544464320"});
    int from = 0;
    for (int r = 4; r <= 16 && from == 0; ++r)
        if (row(s, r).find("X'4544464320") != std::string::npos) from = r;
    ASSERT_NE(from, 0) << s;
    EXPECT_TRUE(at(s, from, 63, screenText(24))) << s;
    s = press("PF(2)", {"FROM ('"});
    s = press("Enter()", {screenText(49), "SEND TEXT"});
    toTheEnd();
}

TEST_F(CedfScreens,
       StopConditionsSuppressTheDisplaysUntilACommandAndWorkingStorageAndTheEIBAreShownAndChanged) {
    // The stop conditions: a command word and no stop on errors, then displays suppressed.
    std::string s = press("PF(9)", {screenText(63)});
    ASSERT_TRUE(at(s, 2, 12, screenText(63))) << s;
    EXPECT_TRUE(at(s, 4, 6, screenText(64))) << s;
    EXPECT_TRUE(at(s, 8, 47, screenText(85))) << s << "any error is on for a new marker";
    EXPECT_TRUE(at(s, 6, 47, "     ")) << s << "no line condition";
    ASSERT_TRUE(typeAt(4, 47, "foo"));
    s = press("Enter()", {screenText(22)});
    EXPECT_TRUE(at(s, 19, 1, screenText(22))) << s;
    EXPECT_TRUE(at(s, 4, 47, "            ")) << s << "the old (empty) condition comes back";
    ASSERT_TRUE(typeAt(4, 47, "send map"));
    ASSERT_TRUE(typeAt(8, 47, "no"));
    ASSERT_TRUE(typeAt(6, 47, "12x"));
    s = press("Enter()", {screenText(13)});
    EXPECT_TRUE(at(s, 19, 1, screenText(13))) << s;
    EXPECT_TRUE(at(s, 4, 47, "SEND")) << s;
    EXPECT_TRUE(at(s, 8, 47, screenText(86))) << s;
    ASSERT_TRUE(typeAt(6, 47, "120"));
    s = press("Enter()", {"  120"});
    EXPECT_TRUE(at(s, 6, 47, "  120")) << s;
    ASSERT_TRUE(typeAt(6, 47, ""));
    ASSERT_TRUE(typeAt(7, 47, "DSIDERR"));
    s = press("Enter()", {"DSIDERR"});
    EXPECT_TRUE(at(s, 7, 47, "DSIDERR")) << s;
    ASSERT_TRUE(typeAt(7, 47, ""));
    s = press("Enter()", {screenText(63)});
    EXPECT_TRUE(at(s, 7, 47, "            ")) << s;

    // Suppressed: READQ TS (QIDERR) and WRITEQ TS run undisplayed; SEND TEXT stops before it runs.
    s = press("PF(4)", {screenText(47), "SEND TEXT"});
    ASSERT_TRUE(at(s, 3, 12, "SEND TEXT")) << s;
    EXPECT_TRUE(at(s, 17, 10, "00030")) << s;

    // Working storage: the program's data from its first byte; an address outside it is refused.
    s = press("PF(5)", {screenText(61)});
    ASSERT_TRUE(at(s, 2, 1, screenText(60))) << s;
    EXPECT_TRUE(at(s, 3, 12, "0000")) << s;
    const std::string first = row(s, 2).substr(15, 8);
    ASSERT_TRUE(typeAt(2, 15, "00000000"));
    s = press("Enter()", {screenText(83)});
    EXPECT_TRUE(at(s, 2, 15, first)) << s << "the display stays where it was";
    // An address inside the area moves the display to its line; PF7 stops at the area's first byte.
    char inside[9];
    std::snprintf(inside, sizeof inside, "%08X", unsigned(std::stoul(first, nullptr, 16) + 0x45));
    ASSERT_TRUE(typeAt(2, 15, inside));
    s = press("Enter()", {"   000000   "});
    EXPECT_TRUE(at(s, 3, 1, std::string(inside, 7) + "0")) << s;
    s = press("PF(7)", {first + "   000000"});
    EXPECT_TRUE(at(s, 3, 1, first)) << s;
    // PF8 pages through by 128 bytes until the program's text shows; a hexadecimal 41 over its first
    // byte changes the program's storage.
    int line = 0;
    for (int page = 0; page < 64 && line == 0; ++page) {
        for (int r = 3; r <= 18 && line == 0; ++r)
            if (row(s, r).find("EDFC WORK") != std::string::npos) line = r;
        if (line == 0) s = nextPage(s);
    }
    ASSERT_NE(line, 0) << s;
    const size_t byte = row(s, line).find("EDFC WORK") - 59;
    ASSERT_TRUE(byte < 16) << s;
    ASSERT_TRUE(typeAt(line, int(21 + 9 * (byte / 4) + 2 * (byte % 4)), "41", true));
    s = press("Enter()", {"ADFC WORK"});
    EXPECT_NE(row(s, line).find("ADFC WORK"), std::string::npos) << s;
    // PF5 goes back to the area's first byte.
    s = press("PF(5)", {first});
    EXPECT_TRUE(at(s, 3, 1, first)) << s;

    // The EIB screen from there: PF8 twice, then PF4 back to the top at once; ENTER back to the command.
    s = press("PF(4)", {screenText(59)});
    ASSERT_TRUE(at(s, 2, 12, screenText(59))) << s;
    EXPECT_TRUE(at(s, 4, 5, "EIBTIME      =")) << s;
    press("PF(8)", {"EIBRSRCE     ="});
    s = press("PF(8)", {"EIBSYNRB     ="});
    EXPECT_TRUE(at(s, 4, 5, "EIBSYNRB     =")) << s;
    s = press("PF(4)", {"EIBTIME      ="});
    EXPECT_TRUE(at(s, 4, 5, "EIBTIME      =")) << s;
    s = press("Enter()", {screenText(47), "SEND TEXT"});
    EXPECT_NE(s.find("FROM ('ADFC WORKING STORAGE r=44 q=0')"), std::string::npos) << s;
    s = press("Enter()", {screenText(49)});
    toTheEnd();
}

TEST_F(CedfScreens, SuppressedDisplaysStopAtTheFirstErrorByDefaultAndThenAtATypedStatementNumber) {
    // A new marker stops at any error: the first display after PF4 is READQ TS's QIDERR.
    std::string s = press("PF(4)", {screenText(49)});
    ASSERT_TRUE(at(s, 2, 12, screenText(49))) << s;
    EXPECT_TRUE(at(s, 3, 12, "READQ TS")) << s;
    EXPECT_TRUE(at(s, 18, 14, "QIDERR")) << s;
    // Statement 20 and no stop at errors: the next display is before WRITEQ TS.
    s = press("PF(9)", {screenText(63)});
    ASSERT_TRUE(at(s, 2, 12, screenText(63))) << s;
    ASSERT_TRUE(typeAt(6, 47, "20"));
    ASSERT_TRUE(typeAt(8, 47, "no"));
    s = press("PF(4)", {screenText(47), "WRITEQ TS"});
    ASSERT_TRUE(at(s, 3, 12, "WRITEQ TS")) << s;
    EXPECT_TRUE(at(s, 17, 10, "00020")) << s;
    // The match ended the suppression: each intercept shows again.
    s = press("Enter()", {screenText(49), "WRITEQ TS"});
    EXPECT_TRUE(at(s, 18, 14, "NORMAL")) << s;
    s = press("Enter()", {screenText(47), "SEND TEXT"});
    EXPECT_NE(s.find("FROM ('EDFC WORKING STORAGE r=44 q=0')"), std::string::npos) << s;
    s = press("Enter()", {screenText(49), "SEND TEXT"});
    toTheEnd();
}

TEST_F(CedfScreens, AResponseStopsTheSuppressedDisplaysAndEIBRESPTypedOnTheEIBScreenIsWhatTheProgramSees) {
    // Stop at QIDERR and not at any error: the first display after PF4 is READQ TS's response.
    std::string s = press("PF(9)", {screenText(63)});
    ASSERT_TRUE(at(s, 2, 12, screenText(63))) << s;
    ASSERT_TRUE(typeAt(7, 47, "qiderr"));
    ASSERT_TRUE(typeAt(8, 47, "no"));
    s = press("Enter()", {"QIDERR"});
    EXPECT_TRUE(at(s, 7, 47, "QIDERR")) << s;
    EXPECT_TRUE(at(s, 8, 47, screenText(86))) << s;
    s = press("PF(4)", {screenText(49), "READQ TS"});
    ASSERT_TRUE(at(s, 2, 12, screenText(49))) << s;
    EXPECT_TRUE(at(s, 18, 14, "QIDERR")) << s;

    // The EIB screen from working storage: EIBRESP, its last row, typed 0.
    s = press("PF(5)", {screenText(61)});
    s = press("PF(4)", {screenText(59)});
    press("PF(8)", {"EIBRSRCE     ="});
    s = press("PF(8)", {"EIBSYNRB     ="});
    int resp = 0;
    for (int r = 4; r <= 16 && resp == 0; ++r)
        if (at(s, r, 5, "EIBRESP      =")) resp = r;
    ASSERT_NE(resp, 0) << s;
    EXPECT_NE(row(s, resp).find("QIDERR"), std::string::npos) << s;
    ASSERT_TRUE(typeAt(resp, 20, "0"));
    s = press("Enter()", {"NORMAL"});
    EXPECT_NE(row(s, resp).find("NORMAL"), std::string::npos) << s;
    // ENTER back to the command's screen, which shows the response the program will see.
    s = press("Enter()", {screenText(49), "EIBRESP=0 "});
    EXPECT_TRUE(at(s, 18, 14, "NORMAL")) << s;

    // What the program saw: the text its SEND TEXT sends holds the response its READQ TS returned.
    s = press("Enter()", {screenText(47), "WRITEQ TS"});
    s = press("Enter()", {screenText(49), "WRITEQ TS"});
    s = press("Enter()", {screenText(47), "SEND TEXT"});
    EXPECT_NE(s.find("FROM ('EDFC WORKING STORAGE r=0 q=0')"), std::string::npos) << s;
    // Suppressed again: no command stops, task end does (a new marker's default).
    s = press("PF(4)", {screenText(53)});
    EXPECT_TRUE(at(s, 2, 12, screenText(53))) << s;
    const std::string ended = screenText(81);
    EXPECT_NE(press("Enter()", {ended}).find(ended), std::string::npos) << t1_.screen();
    EXPECT_EQ(messages().find("QMV014016E"), std::string::npos) << "no transaction abended";
    EXPECT_EQ(messages().find("QMV019"), std::string::npos) << messages();
}

TEST_F(CedfScreens, TheStopConditionsOfATaskAreTheNextTasksOnTheSameTerminal) {
    std::string s = press("PF(9)", {screenText(63)});
    ASSERT_TRUE(typeAt(4, 47, "send"));
    ASSERT_TRUE(typeAt(8, 47, "no"));
    s = press("Enter()", {"SEND"});
    ASSERT_TRUE(at(s, 4, 47, "SEND")) << s;
    s = press("PF(4)", {screenText(47), "SEND TEXT"});
    ASSERT_TRUE(at(s, 3, 12, "SEND TEXT")) << s;
    s = press("Enter()", {screenText(49), "SEND TEXT"});
    // "yes" at task end keeps diagnosis on for T2's next task.
    s = press("Enter()", {screenText(53)});
    ASSERT_TRUE(at(s, 2, 12, screenText(53))) << s;
    ASSERT_TRUE(typeAt(19, 73, "yes"));
    const std::string taskEnded = screenText(82);
    EXPECT_NE(press("Enter()", {taskEnded}).find(taskEnded), std::string::npos) << t1_.screen();

    // The next task starts with the conditions the last one left in the marker.
    ASSERT_TRUE(t2_.type("", "Clear()") && t2_.type("EDFC"));
    s = t1_.awaitScreen({screenText(46)});
    ASSERT_TRUE(at(s, 2, 12, screenText(46))) << s;
    s = press("PF(9)", {screenText(63)});
    EXPECT_TRUE(at(s, 4, 47, "SEND")) << s;
    EXPECT_TRUE(at(s, 8, 47, screenText(86))) << s;
    s = press("PF(4)", {screenText(47), "SEND TEXT"});
    ASSERT_TRUE(at(s, 3, 12, "SEND TEXT")) << s;
    // At a command PF9 on the working-storage screen switches to the area the command's argument block
    // names, and back.
    s = press("PF(5)", {screenText(61)});
    ASSERT_TRUE(at(s, 2, 1, screenText(60))) << s;
    const std::string program = row(s, 3).substr(1, 8);
    s = press("PF(9)", {"EDFC ARGUMENT AR"});
    EXPECT_NE(s.find(screenText(62)), std::string::npos) << s;
    EXPECT_NE(row(s, 3).substr(1, 8), program) << s;
    EXPECT_TRUE(at(s, 3, 12, "0000")) << s;
    s = press("PF(9)", {program});
    EXPECT_TRUE(at(s, 3, 1, program)) << s;
    EXPECT_EQ(s.find("EDFC ARGUMENT AR"), std::string::npos) << s;
    s = press("Enter()", {screenText(47), "SEND TEXT"});
    s = press("Enter()", {screenText(49), "SEND TEXT"});
    toTheEnd();
}

TEST_F(CedfScreens, PF12BeforeACommandAbendsTheTaskWithTheCodeTypedAndTheCommandIsNotRun) {
    std::string s = press("Enter()", {screenText(47), "READQ TS"});
    ASSERT_TRUE(at(s, 3, 12, "READQ TS")) << s;
    // PF12 asks for the code; another key leaves the dialogue and the command screen stays.
    s = press("PF(12)", {screenText(20)});
    ASSERT_TRUE(at(s, 19, 1, screenText(20))) << s;
    ASSERT_TRUE(typeAt(19, 73, "abcd"));
    // The abend screen shows the code in the case it was typed, then the abnormal end asks about the session.
    s = press("PF(12)", {screenText(56)});
    ASSERT_TRUE(at(s, 2, 12, screenText(56))) << s << messages();
    EXPECT_TRUE(at(s, 18, 1, screenText(57))) << s;
    EXPECT_TRUE(at(s, 18, 14, "abcd")) << s;
    s = press("PF(12)", {screenText(19)});
    EXPECT_TRUE(at(s, 19, 1, screenText(19))) << s << "no second abend from the abend screen";
    s = press("Enter()", {screenText(58)});
    ASSERT_TRUE(at(s, 2, 12, screenText(58))) << s;
    EXPECT_TRUE(at(s, 18, 14, "abcd")) << s;
    const std::string ended = screenText(81);
    EXPECT_NE(press("Enter()", {ended}).find(ended), std::string::npos) << t1_.screen();
    // The task ended in that abend before its first command ran.
    const std::string log = messages();
    EXPECT_NE(log.find("abcd"), std::string::npos) << log;
}

TEST_F(CedfScreens, PF1ShowsTheHelpOfTheScreenAndAKeyBringsTheWholeScreenBack) {
    const std::string help = "EXECUTION DIAGNOSTICS - HELP";
    std::string s = press("PF(1)", {help});
    ASSERT_TRUE(at(s, 1, 25, help + " ")) << s << "the command and program screens' help";
    EXPECT_EQ(s.find(screenText(46)), std::string::npos) << s << "the help took the whole screen";
    s = press("Enter()", {screenText(46), "EIBTIME      ="});
    EXPECT_TRUE(at(s, 2, 12, screenText(46))) << s;
    EXPECT_TRUE(at(s, 4, 5, "EIBTIME      =")) << s;
    EXPECT_EQ(s.find(help), std::string::npos) << s;

    // The stop-condition screen has help of its own.
    s = press("PF(9)", {screenText(63)});
    ASSERT_TRUE(at(s, 2, 12, screenText(63))) << s;
    s = press("PF(1)", {help + " 2"});
    EXPECT_TRUE(at(s, 1, 25, help + " 2")) << s;
    s = press("Enter()", {screenText(63), screenText(64)});
    EXPECT_TRUE(at(s, 4, 6, screenText(64))) << s;

    // PF3 ends the session: the program runs to its end undiagnosed.
    const std::string ended = screenText(81);
    EXPECT_NE(press("PF(3)", {ended}).find(ended), std::string::npos) << t1_.screen();
    EXPECT_EQ(messages().find("QMV014016E"), std::string::npos) << "no transaction abended";
    EXPECT_EQ(messages().find("QMV019"), std::string::npos) << messages();
}

} // namespace e2e_cedf_screens_test
