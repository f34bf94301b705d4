// CEDF's command, stop-condition, working-storage and EIB screens on a real emulator: T2 runs EDFC (or
// EDFF, which reads a file) under diagnosis and T1 shows its screens. Texts are the catalogue's, positions
// the screens' columns.
#include "test/e2e/e2e_cedf.h"

#include "inf/du/test/dumpfile.h"
#include "reg/dc/regdc_rca.h"
#include "reg/te/regte.h"
#include "tas/ed/tased_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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
        ASSERT_TRUE(t2_.run("Toggle(aidWait,clear)") && t2_.type(transaction_));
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
    std::string transaction_ = "EDFC"; // what T2 runs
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
    // Each field refuses what it cannot hold with its text, and its old value comes back.
    const struct {
        int row;
        const char *input;
        uint32_t text;
        std::string old;
    } refused[] = {
        {6, "70000", 14, "     "},
        {7, "FOO", 23, "            "},
        {8, "maybe", 75, screenText(85)},
    };
    for (const auto &r : refused) {
        ASSERT_TRUE(typeAt(r.row, 47, r.input));
        s = press("Enter()", {screenText(r.text)});
        EXPECT_TRUE(at(s, 19, 1, screenText(r.text))) << r.input << "\n" << s;
        EXPECT_TRUE(at(s, r.row, 47, r.old)) << r.input << "\n" << s;
    }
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
    // PF11 pages on by 256 bytes and PF8 by 128 until the last line of the area shows; neither goes past
    // it. PF10 goes back by 256.
    const auto lineAddress = [](const std::string &screen) {
        return std::stoul(row(screen, 3).substr(1, 8), nullptr, 16);
    };
    // A key, then PF2 (no function here: text 19) to know the key's screen has come and gone.
    const auto sameKey = [&](const std::string &key) {
        EXPECT_TRUE(t1_.type("", key)) << key;
        const std::string marked = press("PF(2)", {screenText(19)});
        EXPECT_TRUE(at(marked, 19, 1, screenText(19))) << key << "\n" << marked;
        return marked;
    };
    const unsigned long base = lineAddress(s);
    unsigned long shown = base;
    for (const auto &[key, step] : {std::pair{"PF(11)", 0x100ul}, std::pair{"PF(8)", 0x80ul}}) {
        for (int page = 0; page < 256; ++page) {
            s = sameKey(key);
            const unsigned long now = lineAddress(s);
            if (now == shown) break;
            EXPECT_EQ(now, shown + step) << key << "\n" << s;
            shown = now;
        }
    }
    ASSERT_GT(shown, base) << s;
    s = sameKey("PF(11)");
    EXPECT_EQ(lineAddress(s), shown) << s << "PF11 at the last line";
    s = sameKey("PF(10)");
    EXPECT_EQ(lineAddress(s), shown - 0x100 < base ? base : shown - 0x100) << s;
    s = press("PF(5)", {first + "   000000"});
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
    // The response as its number and name, then as a number alone.
    ASSERT_TRUE(typeAt(resp, 20, "13 NOTFND"));
    s = press("Enter()", {"NOTFND"});
    EXPECT_NE(row(s, resp).find("NOTFND"), std::string::npos) << s;
    EXPECT_EQ(row(s, 19).find_first_not_of(' '), std::string::npos) << s << "no message";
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
    // The area need not start on a line of 16 bytes: its text may be split, its first word is not.
    s = press("PF(9)", {"PF9 : " + screenText(61), "45444643 "});
    EXPECT_NE(row(s, 2).find(screenText(62)), std::string::npos) << s;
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
    // Its two pages: PF8 and PF7 turn them, as each offers.
    EXPECT_NE(s.find("PF8 next page"), std::string::npos) << s;
    s = press("PF(8)", {help + " 2"});
    ASSERT_TRUE(at(s, 1, 25, help + " 2")) << s;
    EXPECT_NE(s.find("PF7 previous page"), std::string::npos) << s;
    s = press("PF(7)", {help + "  "});
    ASSERT_TRUE(at(s, 1, 25, help + " ")) << s;
    EXPECT_FALSE(at(s, 1, 25, help + " 2")) << s;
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

// T2 runs EDFF, which reads file F1.
class CedfFile : public CedfScreens {
  protected:
    CedfFile() { transaction_ = "EDFF"; }
};

TEST_F(CedfFile, EachReadShowsBeforeAndAfterItANoOperationReadsNothingAndNormalClearsWhatTheProgramSees) {
    // Before the READ of ACCT0001: the command, its file, the key as long as F1's key, the function code.
    std::string s = press("Enter()", {screenText(47), "EXEC KOVA"});
    ASSERT_TRUE(at(s, 3, 2, "EXEC KOVA")) << s;
    EXPECT_TRUE(at(s, 3, 12, "READ ")) << s;
    EXPECT_NE(s.find("FILE ('F1')"), std::string::npos) << s;
    EXPECT_NE(s.find("RIDFLD ('ACCT0001')"), std::string::npos) << s << "the key as long as the file's";
    EXPECT_TRUE(at(s, 17, 10, "00010")) << s;
    EXPECT_TRUE(at(s, 17, 42, "EIBFN=X'0602'")) << s;
    // NOOP over the name: the after screen says the command did not run (the program then shows that
    // it read no record).
    ASSERT_TRUE(typeAt(3, 12, "NOOP"));
    s = press("Enter()", {"NOOP"});
    s = press("Enter()", {screenText(50)});
    EXPECT_TRUE(at(s, 2, 12, screenText(50))) << s;

    // After the READ of ACCT0009, which F1 does not hold.
    s = press("Enter()", {screenText(47), "ACCT0009"});
    EXPECT_TRUE(at(s, 17, 10, "00020")) << s;
    s = press("Enter()", {screenText(49), "NOTFND"});
    ASSERT_TRUE(at(s, 2, 12, screenText(49))) << s;
    EXPECT_TRUE(at(s, 18, 14, "NOTFND")) << s;
    EXPECT_TRUE(at(s, 18, 42, "EIBRESP=13")) << s;
    // PF2: the file's name in hexadecimal, the connector and the value's address beside it.
    s = press("PF(2)", {"X'4631"});
    int file = 0;
    for (int r = 4; r <= 16 && file == 0; ++r)
        if (row(s, r).find("X'4631") != std::string::npos) file = r;
    ASSERT_NE(file, 0) << s;
    const std::string line = row(s, file);
    EXPECT_TRUE(at(s, file, 63, screenText(24))) << s;
    const size_t address = line.find("X'", 63);
    ASSERT_NE(address, std::string::npos) << s;
    EXPECT_EQ(line.substr(address + 2).find_first_not_of("0123456789ABCDEF"), 8u) << line;
    EXPECT_EQ(line.substr(address + 10, 1), "'") << line;
    EXPECT_NE(line.substr(address + 2, 8), "00000000") << line;
    s = press("PF(2)", {"FILE ('F1"});
    // A response name with leading blanks names none; NORMAL clears the response and its reason code.
    ASSERT_TRUE(typeAt(18, 14, "  notfnd"));
    s = press("Enter()", {screenText(21)});
    EXPECT_TRUE(at(s, 19, 1, screenText(21))) << s;
    ASSERT_TRUE(typeAt(18, 14, "normal"));
    s = press("Enter()", {"EIBRESP=0 "});
    EXPECT_TRUE(at(s, 18, 14, "NORMAL")) << s;

    // What the program saw: nothing read by the first READ, and EIBRESP and EIBRCODE of the second 0.
    const std::string saw = "EDFF 0/    0/000000000000";
    s = press("Enter()", {screenText(47), "SEND TEXT"});
    EXPECT_NE(s.find("FROM ('" + saw + "')"), std::string::npos) << s;
    s = press("Enter()", {screenText(49), "SEND TEXT"});
    toTheEnd();
    // The text reaches T2 whole at the task's end.
    EXPECT_NE(t2_.awaitScreen({saw}).find(saw), std::string::npos) << t2_.screen();
}

// T2 runs EDFF as EDFD, which takes a dump of its task and the terminal table before its SEND TEXT.
class CedfDump : public CedfScreens {
  protected:
    CedfDump() { transaction_ = "EDFD"; }
    // The records of the one dump file under the region's dump directories, with its name in name.
    std::vector<dumptest::Record> dumpRecords(std::string &name) {
        std::vector<dumptest::Record> records;
        for (const auto &f : std::filesystem::recursive_directory_iterator(dir() + "/dumps"))
            if (f.is_regular_file()) {
                EXPECT_TRUE(name.empty()) << name << " and " << f.path();
                name = f.path().filename();
                records = dumptest::readRecords(f.path());
            }
        return records;
    }
};

TEST_F(CedfDump, ADumpTakenUnderASessionHoldsTheSessionAndTheMarkerInUseOfTheDiagnosedTerminal) {
    // Displays suppressed: they stop after the READ that finds nothing (any error), then at task end; the
    // program's dump between the two is taken while the session runs.
    std::string s = press("PF(4)", {screenText(49), "NOTFND"});
    ASSERT_TRUE(at(s, 18, 14, "NOTFND")) << s;
    s = press("PF(4)", {screenText(53)});
    ASSERT_TRUE(at(s, 2, 12, screenText(53))) << s << messages();
    std::string name;
    const std::vector<dumptest::Record> records = dumpRecords(name);
    EXPECT_EQ(name.rfind("EDFD", 0), 0u) << name;
    const std::vector<uint16_t> ids = dumptest::ids(records);

    // The task part: the phase table and the session record at their sizes between their markers.
    const auto start = std::find(ids.begin(), ids.end(), 2463);
    ASSERT_NE(start, ids.end()) << messages();
    const size_t task = size_t(start - ids.begin());
    ASSERT_LT(task + 3, records.size());
    EXPECT_EQ(records[task + 1].Id, 2465);
    EXPECT_EQ(records[task + 1].Data.size(), sizeof(TasED_TCAPerm));
    ASSERT_EQ(records[task + 2].Id, 2466);
    EXPECT_EQ(records[task + 3].Id, 2464);
    const std::string &session = records[task + 2].Data;
    ASSERT_EQ(session.size(), sizeof(TasED_TCA));
    EXPECT_NE(uint8_t(session[offsetof(TasED_TCA, Flags)]) & TASED_FLAG_SUPPRESSED, 0) << "PF4's";
    EXPECT_STREQ(session.c_str() + offsetof(TasED_TCA, ResourceName), id2_.c_str());
    EXPECT_STREQ(session.c_str() + offsetof(TasED_TCA, DisplayTermId), id1_.c_str());

    // The terminal table: T2's entry with its diagnosis flag set, then its marker, active and used by
    // this one session, with a new marker's stop conditions.
    size_t m = 0;
    for (size_t i = 0; i < records.size() && m == 0; ++i)
        if (records[i].Id == 2459 && records[i].Data.size() == sizeof(TasED_IEntry) &&
            std::strcmp(records[i].Data.c_str() + offsetof(TasED_IEntry, ResourceName), id2_.c_str()) == 0)
            m = i;
    ASSERT_NE(m, 0u) << "T2's marker";
    EXPECT_EQ(records[m - 1].Id, 2457);
    ASSERT_LT(m + 1, records.size());
    EXPECT_EQ(records[m + 1].Id, 2458);
    const std::string &mark = records[m].Data;
    ASSERT_EQ(mark.size(), sizeof(TasED_IEntry));
    EXPECT_EQ(uint8_t(mark[offsetof(TasED_IEntry, Flags)]), TASED_FLAG_ACTIVE);
    uint32_t uses = 0;
    std::memcpy(&uses, mark.data() + offsetof(TasED_IEntry, UseCount), 4);
    EXPECT_EQ(uses, 1u);
    EXPECT_EQ(uint8_t(mark[offsetof(TasED_IEntry, Settings) + TASED_SETTINGS_STOPFLAGS]), 0x78);
    EXPECT_STREQ(mark.c_str() + offsetof(TasED_IEntry, ResourceName), id2_.c_str());
    EXPECT_STREQ(mark.c_str() + offsetof(TasED_IEntry, DisplayTermId), id1_.c_str());
    const dumptest::Record *entry = nullptr;
    for (size_t i = m; i-- > 0 && entry == nullptr;)
        if (records[i].Data.size() >= sizeof(RegTE_IEntry) &&
            std::strcmp(records[i].Data.c_str() + REGDC_KEY_OFFSET, id2_.c_str()) == 0)
            entry = &records[i];
    ASSERT_NE(entry, nullptr);
    uint32_t diagnosis = 0, markerAt = 0;
    std::memcpy(&diagnosis, entry->Data.data() + offsetof(RegTE_IEntry, EdfDiagnosis), 4);
    std::memcpy(&markerAt, entry->Data.data() + offsetof(RegTE_IEntry, EdfMarker), 4);
    EXPECT_EQ(diagnosis, 1u);
    EXPECT_EQ(markerAt, records[m].Address);

    const std::string ended = screenText(81);
    EXPECT_NE(press("Enter()", {ended}).find(ended), std::string::npos) << t1_.screen();
    const std::string saw = "EDFF 0/Ada 13/";
    EXPECT_NE(t2_.awaitScreen({saw}).find(saw), std::string::npos) << t2_.screen();
    EXPECT_EQ(messages().find("QMV014016E"), std::string::npos) << "no transaction abended";
    EXPECT_EQ(messages().find("QMV019"), std::string::npos) << messages();
}

// T2 runs EDFC as EDFY, whose abends take a dump.
class CedfDumping : public CedfScreens {
  protected:
    CedfDumping() { transaction_ = "EDFY"; }
};

TEST_F(CedfDumping, PF12WithTheReplyNoAbendsTheTaskWithQuestionMarksAndTheFacilitysAbendTakesNoDump) {
    std::string s = press("Enter()", {screenText(47), "READQ TS"});
    ASSERT_TRUE(at(s, 3, 12, "READQ TS")) << s;
    s = press("PF(12)", {screenText(20)});
    ASSERT_TRUE(typeAt(19, 73, "no"));
    s = press("PF(12)", {screenText(56)});
    ASSERT_TRUE(at(s, 2, 12, screenText(56))) << s << messages();
    EXPECT_TRUE(at(s, 18, 14, "????")) << s;
    s = press("Enter()", {screenText(58)});
    EXPECT_TRUE(at(s, 18, 14, "????")) << s;
    const std::string ended = screenText(81);
    EXPECT_NE(press("Enter()", {ended}).find(ended), std::string::npos) << t1_.screen();
    using namespace std::chrono_literals;
    EXPECT_TRUE(kovatest::eventually([&] { return messages().find("????") != std::string::npos; }, 30s))
        << messages();
    for (const auto &f : std::filesystem::recursive_directory_iterator(dir() + "/dumps"))
        EXPECT_FALSE(f.is_regular_file()) << f.path() << ": the facility's abend took a dump";
}

} // namespace e2e_cedf_screens_test
