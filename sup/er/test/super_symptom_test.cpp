// Symptom records and the assertion chain, with real processes: an A-code assertion abends the task and the
// process goes on, a U-code one halts the region; both leave their messages in the console file and their
// symptoms in the symptom file. Also the record's guard between two threads, the eye-catcher check, file
// switching by size, the fallback stream, the error path and the trace-ring trigger.
#include "sup/er/test/super_region.h"

#include "sup/er/src/super_int.h"
#include "sup/os/supos_traceback.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace super_symptom_test {

using namespace supertest;

// Runs assertions, signature checks and symptom stores in child processes attached to the test
// region, then reads the console and symptom files in the parent to see what they left. The
// fixture starts the region first, because the names of both files are taken from console.nam and
// symrecs.nam. Children that need a task area put it at a fixed place in the pool, where the
// parent can still read it after the child has ended. The error path and the ring-dump plan are
// tested in the test process itself, with made-up frames and environment variables.
constexpr uint32_t kTcaOffset = 131072;
// The program block starts 16384 bytes after the task area, so the area must not grow beyond that.
constexpr uint32_t kProgramOffset = kTcaOffset + 16384;

// A task control area in region memory for a child, running transaction tran in program.
TCA *taskArea(int32_t id, const char *tran, const char *program) {
    TCA *tca = reinterpret_cast<TCA *>(mutextest::poolUser() + kTcaOffset);
    // The pool outlives a child, so zeroing removes any abend data left there before.
    std::memset(static_cast<void *>(tca), 0, sizeof *tca);
    std::memcpy(tca->TCASignature, "QMV14TCA", 8);
    tca->AppSrvId = id;
    char *block = mutextest::poolUser() + kProgramOffset;
    std::memset(block, 0, 64);
    // Exactly eight bytes are copied for the program and four for the transaction, so callers must
    // pass strings at least that long, padded with blanks: "PROGONE ".
    std::memcpy(block + TASPR_LEVEL_PROGNAME, program, 8);
    std::memcpy(tca->Task.TranId, tran, 4);
    // The task refers to the block by pointer, so a child can change the current program's name by
    // rewriting the block.
    tca->Task.TasPR.CurrentLevel = reinterpret_cast<TasPR_ProgramLevel *>(block);
    TasTA_TheTCA = tca;
    return tca;
}

// The parent's view of the area a child filled in. It works because the pool is shared memory and
// stays after the child's exit.
const TCA *childTaskArea() {
    return reinterpret_cast<const TCA *>(mutextest::poolUser() + kTcaOffset);
}

// Two A-code assertions in one task (the second in another transaction and program); the process goes on.
KOVATEST_CHILD(assert_task_twice) {
    // Exit code 10 sets a failed attach apart from the results 0, 1 and 2 that the children in
    // this group return.
    if (!attachChild(3)) return 10;
    TCA *tca = taskArea(3, "ABCD", "PROGONE ");
    // abends catches the task's abend and reports it, so the child goes on to its second
    // assertion.
    const bool first = mutextest::abends(
        [] { SUPER_FAIL("(widgets == 3)", 57, 61, "A57A", SUPER_HALT_TASK, "widgets %d", 4); });
    // Transaction and program change between the two assertions, so the parent can tell which
    // abend the stored details belong to.
    std::memcpy(tca->Task.TranId, "WXYZ", 4);
    std::memcpy(mutextest::poolUser() + kProgramOffset + 44, "PROGTWO ", 8);
    const bool second =
        mutextest::abends([] { SUPER_FAIL("(gadgets == 1)", 57, 62, "A123", SUPER_HALT_TASK, "gadgets"); });
    return first && second ? 0 : 1;
}

// args: abend code, halt mode.
KOVATEST_CHILD(assert_halts) {
    if (!attachChild(3)) return 10;
    // Code and halt mode come from the arguments, so one child serves both ways of ending. An exit
    // code of 0 would mean that the assertion returned.
    SUPER_FAIL("(sprockets > 0)", 57, 63, args[0].c_str(), std::atoi(args[1].c_str()), "sprockets %d", -1);
    return 0; // not reached
}

// args: actual, expected; exit code: the low byte of the result's code (0 or 1).
KOVATEST_CHILD(check_signature) {
    if (!attachChild(3)) return 10;
    // "-" stands for a null pointer, which a command-line argument cannot express.
    const char *actual = args[0] == "-" ? nullptr : args[0].c_str();
    const uint32_t rc = SupER_ICheckSignature(71, actual, args[1].c_str(), "CheckWidget", "0620", 88);
    // 2 marks a result that is neither of the two expected codes.
    return rc == QMV_OK ? 0 : rc == SUPER_RC_SIGNATURE ? 1 : 2;
}

// Each of two threads stores and flushes records whose fields all carry its own tag and number.
KOVATEST_CHILD(two_threads_store) {
    if (!attachChild(3)) return 10;
    // Ties every field to one tag. For thread a and i = 7 the tag is a7: function funca7, level
    // lvla7, line and sequence number 7, and 97, the code of 'a', as the number the record shows
    // under PRCS.
    auto body = [](char who) {
        for (int i = 0; i < 30; ++i) {
            const std::string tag = std::string(1, who) + std::to_string(i);
            // The diagnosis is formatted in a call of its own, and SUPER_DIAG_FORMATTED lets the
            // store use it. A mix-up between these two steps would show as the other thread's tag.
            SupER_FormatDiag("diag-%s-end", tag.c_str());
            SupER_StoreSymptom(("func" + tag).c_str(), ("lvl" + tag).c_str(), i, 0x0E40A051, uint32_t(i), 11,
                               uint32_t(who), 0, SUPER_DIAG_FORMATTED);
            // Gives the other thread a chance to run while this record is stored but not yet
            // flushed.
            std::this_thread::yield();
            SupER_FlushSymptom();
        }
    };
    std::thread a(body, 'a'), b(body, 'b');
    a.join();
    b.join();
    return 0;
}

// One store and flush with diagnostic args[0] (args[1] given: a store before it, left pending).
KOVATEST_CHILD(store_one) {
    if (!attachChild(3)) return 10;
    // Stored without a flush, so this record is still pending when the next store arrives.
    if (args.size() > 1) SupER_StoreSymptom("Older", "1", 1, 0x0E40A051, 1, 11, 0, 0, args[1].c_str());
    SupER_StoreSymptom("Newer", "2", 2, 0x0E40A051, 2, 11, 0, 0, args[0].c_str());
    SupER_FlushSymptom();
    return 0;
}

// Starts the region before each test and reads its files from the parent.
class SymptomTest : public RegionTest {
  protected:
    void SetUp() override {
        RegionTest::SetUp();
        ASSERT_EQ(kovatest::runChild("region_start"), 0);
        console_ = currentConsole();
        // Without a symptom file name the record checks would fail in confusing ways, so setup
        // stops here.
        ASSERT_FALSE(kovatest::readFile(regionFile("symrecs.nam")).empty());
    }
    // Reads the file anew on each call, so it sees what children have added since the last one.
    std::string console() const { return kovatest::readFile(console_); }
    std::string symptoms() const { return kovatest::readSymptoms(SupPR_GetNames(1)); }
    static std::vector<kovatest::SymptomRecord> records(const std::string &text) {
        return kovatest::symptomRecords(text);
    }
    static bool has(const std::string &text, const std::string &part) {
        return text.find(part) != std::string::npos;
    }
    // Path of the console file, not its contents. A test that starts the region again must set it
    // again.
    std::string console_;
};

TEST_F(SymptomTest, TaskAbendLogsRecordsAndKeepsTheFirstAbend) {
    ASSERT_EQ(kovatest::runChild("assert_task_twice"), 0);
    const std::string text = console();
    // The 61 passed to SUPER_FAIL is the sequence number, padded to four digits in the line.
    const std::vector<std::string> condition = messages(text, "QMV057002E/0061");
    ASSERT_EQ(condition.size(), 1u) << text;
    // The assertion stands in a lambda, so the function name reported is operator().
    for (const char *insert : {"(widgets == 3)", "operator()", "super_symptom_test.cpp", " 57"})
        EXPECT_TRUE(has(condition[0], insert)) << insert;
    const std::vector<std::string> abend = messages(text, "QMV057003E/0061");
    ASSERT_EQ(abend.size(), 1u) << text;
    EXPECT_TRUE(has(abend[0], "A57A"));
    ASSERT_EQ(messages(text, "QMV057003E/0062").size(), 1u);
    EXPECT_TRUE(has(messages(text, "QMV057003E/0062")[0], "A123"));

    // Per assertion: the post-mortem record (the stash's innermost frame: the post-mortem itself, and the
    // path out from it through the assertion chain), then the assertion's own.
    const auto found = records(symptoms());
    // Two assertions with two records each: 0 and 1 belong to A57A, 2 and 3 to A123.
    ASSERT_EQ(found.size(), 4u) << symptoms();
    EXPECT_TRUE(has(found[0].first,
                    "MOD/\"\" FUNC/SupER_PostMortem LINE/-1 MS/057003 MSN/61 SRC/11 PRCS/2097152 "
                    "ABCODE/A57A SRVID/3 PID/"))
        << found[0].first;
    EXPECT_EQ(found[0].second.find("SECONDARY SYMPTOMS = PostMortem (Error Path is offset x'"), 0u);
    EXPECT_TRUE(has(found[0].second, " in SupER_PostMortem<SupER_AssertFail<")) << found[0].second;
    EXPECT_TRUE(has(found[1].first, "REGION/" + std::string(SupPR_GetNames(0)) + " "));
    EXPECT_TRUE(has(found[1].first, "MOD/\"0620\" FUNC/operator() LINE/"));
    EXPECT_TRUE(has(found[1].first, "MS/057003 MSN/61 SRC/11 PRCS/99 ABCODE/A57A SRVID/3"));
    EXPECT_EQ(found[1].second, "SECONDARY SYMPTOMS = widgets 4");
    EXPECT_TRUE(has(found[3].first, "MSN/62 SRC/11 PRCS/99 ABCODE/A123"));

    const SupER_AbendInfo &info = childTaskArea()->Perm.AbendInfo;
    // The first abend keeps its code, transaction and program although both names had changed by
    // the second. The second one shows in LatestAbend and leaves Secondary at 1.
    EXPECT_EQ(info.FirstAbend, SupER_StrToAb("A57A", 0));
    EXPECT_EQ(info.LatestAbend, SupER_StrToAb("A123", 0));
    EXPECT_STREQ(info.TranId, "ABCD");
    EXPECT_STREQ(info.Program, "PROGONE ");
    EXPECT_EQ(info.Secondary, 1u);
}

// A U code with halt mode 0 halts the region (the region abend ends with 666, 154 in 8 bits); mode 3 ends
// the process at once with 999 (231).
TEST_F(SymptomTest, RegionHaltAndImmediateExitEndTheProcess) {
    struct Case {
        const char *code;
        int mode;
        int exit;
    } const cases[] = {{"U5701", SUPER_HALT_REGION, 666 % 256}, {"A57A", SUPER_HALT_EXIT, 999 % 256}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // The exact counts below need files without the previous case's lines, so the region is
        // started again and the console path read again.
        ASSERT_EQ(kovatest::runChild("region_start"), 0);
        console_ = currentConsole();
        EXPECT_EQ(kovatest::runChild("assert_halts", {c.code, std::to_string(c.mode)}), c.exit);
        const std::string text = console();
        ASSERT_EQ(messages(text, "QMV057002E/0063").size(), 1u) << text;
        const std::vector<std::string> abend = messages(text, "QMV057003E/0063");
        ASSERT_EQ(abend.size(), 1u) << text;
        EXPECT_TRUE(has(abend[0], c.code));
        EXPECT_FALSE(has(abend[0], "task")) << "the region or the process ends, not a task: " << abend[0];
        const auto found = records(symptoms());
        // One assertion leaves two records, the post-mortem's first and its own second.
        ASSERT_EQ(found.size(), 2u) << symptoms();
        EXPECT_TRUE(has(found[1].first, std::string("PRCS/99 ABCODE/") + c.code + " "));
        EXPECT_EQ(found[1].second, "SECONDARY SYMPTOMS = sprockets -1");
    }
}

TEST_F(SymptomTest, SignatureCheck) {
    struct Case {
        const char *actual;
        int result;
        const char *diag;
    } const cases[] = {
        {"QMV34DEF", 0, nullptr},
        {"QMV34XYZ", 1, "SECONDARY SYMPTOMS = Signature QMV34XYZ should be QMV34DEF"},
        {"-", 1, "SECONDARY SYMPTOMS = Signature ???????? should be QMV34DEF"},
    };
    // The files are not renewed between the cases, so the counts build up: 0 after the matching
    // signature, 1 after the wrong one, 2 after the null one. back() is therefore the record of
    // the current case.
    size_t expected = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.actual);
        EXPECT_EQ(kovatest::runChild("check_signature", {c.actual, "QMV34DEF"}), c.result);
        if (c.result == 0) {
            // Nothing may have been logged yet, which holds only because the matching case comes
            // first in the table.
            EXPECT_TRUE(messages(console(), "QMV057020E").empty());
            EXPECT_TRUE(records(symptoms()).empty());
            continue;
        }
        ++expected;
        EXPECT_EQ(messages(console(), "QMV057020E/0071").size(), expected) << console();
        const auto found = records(symptoms());
        ASSERT_EQ(found.size(), expected) << symptoms();
        EXPECT_TRUE(has(found.back().first, "MOD/\"0620\" FUNC/CheckWidget LINE/88 MS/057020 MSN/71 SRC/11 "
                                            "PRCS/85983233 ABCODE/ SRVID/3"));
        EXPECT_EQ(found.back().second, c.diag);
    }
}

TEST_F(SymptomTest, TwoThreadsNeverMixTheirRecords) {
    ASSERT_EQ(kovatest::runChild("two_threads_store"), 0);
    const auto found = records(symptoms());
    // Two threads with 30 records each; none may be lost or replaced by the other thread's.
    ASSERT_EQ(found.size(), 60u);
    // PRCS must be 97 or 98, the codes of 'a' and 'b'.
    const std::regex shape(
        "MOD/\"lvl([ab][0-9]+)\" FUNC/func([ab][0-9]+) LINE/([0-9]+) MS/057020 MSN/([0-9]+) "
        "SRC/11 PRCS/(9[78]) ");
    for (const auto &[first, second] : found) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(first, m, shape)) << first;
        const std::string tag = m[1];
        EXPECT_EQ(m[2].str(), tag);
        EXPECT_EQ(m[3].str(), tag.substr(1));
        EXPECT_EQ(m[4].str(), tag.substr(1));
        EXPECT_EQ(m[5].str(), std::to_string(int(tag[0])));
        EXPECT_EQ(second, "SECONDARY SYMPTOMS = diag-" + tag + "-end");
    }
}

TEST_F(SymptomTest, DiagnosticIsCutAndAnOlderPendingRecordGoesFirst) {
    // The second argument makes the child leave an older record pending. Of the 600 characters in
    // the new record's diagnosis, 512 remain.
    ASSERT_EQ(kovatest::runChild("store_one", {std::string(600, 'x'), "left-pending"}), 0);
    const auto found = records(symptoms());
    ASSERT_EQ(found.size(), 2u) << symptoms();
    EXPECT_TRUE(has(found[0].first, "FUNC/Older LINE/1 "));
    EXPECT_EQ(found[0].second, "SECONDARY SYMPTOMS = left-pending");
    EXPECT_TRUE(has(found[1].first, "FUNC/Newer LINE/2 "));
    EXPECT_EQ(found[1].second, "SECONDARY SYMPTOMS = " + std::string(512, 'x'));
}

// A diagnosis that came from a caller cannot add lines to the file: its control characters are escaped.
TEST_F(SymptomTest, ControlCharactersOfADiagnosisAreEscaped) {
    ASSERT_EQ(kovatest::runChild("store_one", {"bad\nSYMPTOMS = forged\t"}), 0);
    const auto found = records(symptoms());
    ASSERT_EQ(found.size(), 1u) << symptoms();
    // The newline comes out as the four characters \x0a and the tab as \x09, so the forged text
    // stays on the record's line.
    EXPECT_EQ(found[0].second, "SECONDARY SYMPTOMS = bad\\x0aSYMPTOMS = forged\\x09");
}

// A symptom file past the limit (at least 100,000 bytes) sends the next record to the next numbered file.
TEST_F(SymptomTest, SwitchesSymptomFilesBySize) {
    // With a limit of 50000 the threshold is still 100,000, so 60000 bytes stay in the same file
    // and 100001 move on to the next. A limit of 0 switches off the change of files, even at
    // 200000 bytes.
    struct Case {
        uint32_t limit;
        size_t filled;
        bool switches;
    } const cases[] = {{50000, 60000, false}, {50000, 100001, true}, {0, 200000, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.filled));
        const std::string before = kovatest::readFile(regionFile("symrecs.nam"));
        // The definition lies in region memory, so the child sees the new limit.
        definition()->MaxConsoleSize = c.limit;
        // before holds the path of the current file. The filler ends with a newline, so the
        // child's record starts on a line of its own.
        kovatest::writeFile(before, std::string(c.filled, '.') + "\n");
        ASSERT_EQ(kovatest::runChild("store_one", {"after-the-limit"}), 0);
        const std::string after = kovatest::readFile(regionFile("symrecs.nam"));
        EXPECT_EQ(after != before, c.switches);
        // The filler holds no record, so exactly one is found whether the file was switched or
        // not.
        EXPECT_EQ(records(kovatest::readFile(after)).size(), 1u);
        // Removes the new file and puts the old name back, so that the next case starts from the
        // same file.
        if (after != before) unlink(after.c_str());
        kovatest::writeFile(regionFile("symrecs.nam"), before);
    }
}

TEST_F(SymptomTest, UnopenableFileSendsTheRecordToStandardError) {
    // The directory does not exist, so opening the file fails with ENOENT, the 2 looked for in the
    // warning.
    const std::string nowhere = regionFile("no-such-dir/symrecs.000001");
    kovatest::writeFile(regionFile("symrecs.nam"), nowhere);
    ASSERT_EQ(kovatest::runChild("store_one", {"to-the-fallback"}), 0);
    const std::string text = console();
    const std::vector<std::string> warning = messages(text, "QMV057025W/0035");
    ASSERT_EQ(warning.size(), 1u) << text;
    EXPECT_TRUE(has(warning[0], nowhere));
    EXPECT_TRUE(has(warning[0], " 2")); // ENOENT
    // A child's standard error points at the console file, so the record that fell back to it is
    // found in the console text.
    const auto found = records(text);
    ASSERT_EQ(found.size(), 1u) << text;
    EXPECT_EQ(found[0].second, "SECONDARY SYMPTOMS = to-the-fallback");
}

// ---- in-process: the error path of a stash, the ring-dump plan ----

struct FakeStash {
    // Made-up stash over a vector of frames. stash.Frames points into that vector, so a copy of
    // the object would still refer to the original's frames.
    std::vector<SupOS_StashFrame> frames;
    SupOS_CallStackStash stash{};
    // Frames keep pointers into names, so the caller's strings must outlive this object. At least
    // one name is needed, because the last frame takes the failure offset.
    FakeStash(std::vector<std::string> &names, uint32_t failureOffset) {
        for (const std::string &n : names)
            frames.push_back({n.c_str(), "lvl", 0, {}});
        frames.back().Offset = failureOffset;
        stash.Capacity = 64;
        stash.Count = uint16_t(frames.size());
        // Addresses are taken once the vector is complete, because push_back may move the frames.
        for (size_t i = 0; i < frames.size(); ++i)
            stash.Frames[i] = &frames[i];
    }
};

// Takes names by value, which keeps the strings alive for the whole call.
std::string pathOf(std::vector<std::string> names, uint32_t offset, const char *function) {
    FakeStash fake(names, offset);
    char out[460];
    super::errorPath(&fake.stash, function, out, sizeof out);
    return out;
}

TEST(SymptomErrorPath, FromTheFailureFrameBackToTheCaller) {
    // A lone frame is the failure itself and is shown. Offset 0 leaves out the "offset x'..' in"
    // part.
    EXPECT_EQ(pathOf({"only"}, 0, "x"), "only");
    // The offset is printed in hex, 0x1A as 1a, and the path runs from the failing frame outwards,
    // stopping short of main.
    EXPECT_EQ(pathOf({"main", "caller", "failed"}, 0x1A, "x"), "offset x'1a' in failed<caller");
    // The path ends at the named function, itself included, so outer is not shown.
    EXPECT_EQ(pathOf({"main", "outer", "Mine", "inner", "failed"}, 0, "Mine"), "failed<inner<Mine");
    // The first frame is never shown.
    EXPECT_EQ(pathOf({"main", "failed"}, 0, "main"), "failed");
}

TEST(SymptomErrorPath, LongPathIsCutWithAStar) {
    std::vector<std::string> names{"main"};
    for (int i = 0; i < 40; ++i)
        names.push_back(std::string(30, char('a' + i % 26)));
    // 40 names of 30 characters with 39 separators would need 1239 characters. The path stops at
    // 452, the star included, within the 460 bytes pathOf provides.
    const std::string path = pathOf(names, 0, "none");
    ASSERT_EQ(path.size(), 452u);
    EXPECT_EQ(path.back(), '*');
}

TEST(SymptomErrorPath, NoStashNoPath) {
    // Starts with text in the buffer, to show that a null stash gives an empty string and does not
    // leave the old contents.
    char out[8] = "junk";
    super::errorPath(nullptr, "f", out, sizeof out);
    EXPECT_STREQ(out, "");
}

class RingDumpPlanTest : public ::testing::Test {
  protected:
    // The plan depends on these variables, so they are removed before they can reach another test.
    void TearDown() override {
        for (const char *v : {"KOVATRACE_DUMP_ON_SYMREC", "KOVATRACE_DUMP_ON_ABEND", "KOVATRACE_DUMP_ON_MSN",
                              "KOVATRACE_DUMP_TYPES"})
            unsetenv(v);
    }
};

TEST_F(RingDumpPlanTest, TriggersAndWhoDumps) {
    constexpr uint32_t kAS = 1u << 1, kLD = 1u << 3, kAll = 0x7FFF;
    // A null pointer leaves the variable unset, while an empty string sets it, which is enough for
    // the symptom-record trigger. In the abend and sequence-number lists one matching entry
    // triggers: "7,61" fires for 61 but not for 62. The process dumps locally unless its own type
    // is posted: "LD,AS" with own kAS is posted, "LD,BOGUS" is local. Unknown names are passed
    // over, and nothing after ALL is posted.
    struct Case {
        const char *symrec, *abend, *msn, *types;
        const char *code;
        uint32_t eventMsn;
        uint32_t own;
        bool trigger, local;
        std::vector<uint32_t> posts;
    } const cases[] = {
        {nullptr, nullptr, nullptr, nullptr, "A57A", 1, kAS, false, false, {}},
        {"", nullptr, nullptr, nullptr, "", 1, kAS, true, true, {}},
        {nullptr, "ASRA,A57A", nullptr, nullptr, "A57A", 1, kAS, true, true, {}},
        {nullptr, "ASRA,A57A", nullptr, nullptr, "AEIP", 1, kAS, false, false, {}},
        {nullptr, nullptr, "7,61", nullptr, "", 61, kAS, true, true, {}},
        {nullptr, nullptr, "7,61", nullptr, "", 62, kAS, false, false, {}},
        {"", nullptr, nullptr, "AS,ALL,LD", "", 1, kLD, true, false, {kAS, kAll}},
        {"", nullptr, nullptr, "LD,BOGUS", "", 1, kAS, true, true, {kLD}},
        {"", nullptr, nullptr, "LD,AS", "", 1, kAS, true, false, {kLD, kAS}},
    };
    for (const Case &c : cases) {
        // Clears the previous case's variables, since the lines below set variables but do not
        // remove any.
        TearDown();
        SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.eventMsn) + " " +
                     (c.types ? c.types : "-"));
        if (c.symrec) setenv("KOVATRACE_DUMP_ON_SYMREC", c.symrec, 1);
        if (c.abend) setenv("KOVATRACE_DUMP_ON_ABEND", c.abend, 1);
        if (c.msn) setenv("KOVATRACE_DUMP_ON_MSN", c.msn, 1);
        if (c.types) setenv("KOVATRACE_DUMP_TYPES", c.types, 1);
        const super::RingDumpPlan plan = super::ringDumpPlan(c.code, c.eventMsn, c.own);
        EXPECT_EQ(plan.trigger, c.trigger);
        EXPECT_EQ(plan.local, c.local);
        // Entries beyond postCount are not part of the plan, so only that many are compared, in
        // the order of the type list.
        EXPECT_EQ(std::vector<uint32_t>(plan.posts, plan.posts + plan.postCount), c.posts);
    }
}

} // namespace super_symptom_test
