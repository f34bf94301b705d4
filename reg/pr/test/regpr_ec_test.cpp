// INQUIRE PROGRAM and SET PROGRAM through the dispatcher, over real program definitions of every kind (local
// programs with and without a file, a program of the local system id, remote ones, maps and a table): the
// values each option gives by kind and language, the refusals of SET with their EIBRESP2, the new-copy
// generations and the browse conditions.
#include "reg/dc/regdc_ec.h"
#include "reg/dc/test/regdc_command.h"
#include "reg/pr/regpr.h"

#include <gtest/gtest.h>

#include <set>

using namespace dctest;

namespace regpr_ec_test {

// One definition to install. The two defaults make a short row a local definition that has never
// been loaded, so a row names a system or a load count only where a test depends on it.
struct Def {
    const char *Key;
    uint32_t ProgType;
    const char *PathName;
    const char *RemoteSysId = "";
    // Comes back as RESCOUNT for a local map only: PMAP's 2 is answered as 2, while PTAB's 3 gives
    // -1.
    uint16_t LoadCount = 0;
};

// Rows share path names on purpose. PRPROG and KJWPROG point at the same existing file as PCPROG,
// so a different answer for them comes from the remote system or the key and not from a missing
// file. Changing a row changes the expected values in the tables below.
const Def kDefs[] = {
    {"PCPROG", REGPR_PROGTYPE_PROGRAM, "PCPROG"},         // bin/PCPROG.so: C
    {"PBPROG", REGPR_PROGTYPE_PROGRAM, "PBPROG.gnt"},     // COBOL
    {"PXPROG", REGPR_PROGTYPE_PROGRAM, "PXPROG"},         // no file
    {"PLPROG", REGPR_PROGTYPE_PROGRAM, "PCPROG", "LOC1"}, // the local system named
    {"PRPROG", REGPR_PROGTYPE_PROGRAM, "PCPROG", "REM1"},
    {"PMAP", REGPR_PROGTYPE_MAP, "PMAP", "", 2},
    {"PRMAP", REGPR_PROGTYPE_MAP, "PMAP", "REM1"},
    {"PTAB", REGPR_PROGTYPE_TABLE, "PTAB", "", 3},
    {"PMAPSO", REGPR_PROGTYPE_MAP, "PMAPSO"}, // maps/PMAPSO.so
    {"KJWPROG", REGPR_PROGTYPE_PROGRAM, "PCPROG"},
};

class ProgramCommands : public CommandTest {
  protected:
    // The base class sets up first, because the files and the inserts below need its region.
    // PXPROG gets no file here, and the tests of a program without a file depend on that.
    void SetUp() override {
        CommandTest::SetUp();
        makeFile(SUPPR_NAME_REGION_BIN, "PCPROG.so");
        makeFile(SUPPR_NAME_REGION_BIN, "PBPROG.gnt");
        makeFile(SUPPR_NAME_REGION_MAPS, "PMAP");
        makeFile(SUPPR_NAME_REGION_MAPS, "PMAPSO.so");
        makeFile(SUPPR_NAME_REGION_DATA, "PTAB");
        for (const Def &d : kDefs) {
            RegPR_IEntry e;
            // Clears the whole entry, so that fields not set below start as zero or as empty
            // strings. The cast tells the compiler that overwriting the structure as raw bytes is
            // intended.
            std::memset(static_cast<void *>(&e), 0, sizeof e);
            e.ProgType = d.ProgType;
            e.EnableStatus = REGPR_ENABLED;
            std::strcpy(e.PathName, d.PathName);
            std::strcpy(e.RemoteSysId, d.RemoteSysId);
            // Depends on a system id being given, not on the program being remote: PLPROG gets the
            // remote attributes too, although its LOC1 is the local system and it is answered as a
            // local program.
            if (d.RemoteSysId[0] != '\0') {
                std::strcpy(e.RemoteName, "RNAME");
                std::strcpy(e.TransId, "TRX1");
            }
            e.LoadCount = d.LoadCount;
            // A fatal failure here ends the set-up, and the test framework then skips the test
            // body, so no test runs on a partly installed set of definitions.
            ASSERT_EQ(RegPR_InsertRun(d.Key, &e), QMV_OK) << d.Key;
        }
    }
    // Gives a snapshot of the run-time definition, which later commands do not alter, so before
    // and after can be compared. It uses EXPECT because the ASSERT macros cannot be used in a
    // function that returns a value.
    RegPR_IEntry entry(const char *key) {
        RegPR_IEntry e;
        EXPECT_EQ(RegPR_GetRun(key, &e), QMV_OK) << key;
        return e;
    }
};

TEST_F(ProgramCommands, InquireGivesEachOptionByTheProgramsKindAndLanguage) {
    struct Case {
        const char *key;
        uint32_t op;
        int32_t expected;
    };
    // Where an option does not apply, a coded value is answered as 1 and a count as -1. PXPROG's
    // language is also 1, since there is no file to tell it from. Being remote outweighs the kind:
    // PRMAP is a map, yet its PROGTYPE is 154 like a program's, where the local PMAP gives 155.
    const Case cases[] = {
        {"PCPROG", KOVA_OP_LANGUAGE, 149},     {"PBPROG", KOVA_OP_LANGUAGE, 151},
        {"PXPROG", KOVA_OP_LANGUAGE, 1},       {"PRPROG", KOVA_OP_LANGUAGE, 1},
        {"PMAP", KOVA_OP_LANGUAGE, 1},         {"PCPROG", KOVA_OP_COBOLTYPE, 1},
        {"PBPROG", KOVA_OP_COBOLTYPE, 151},    {"PMAP", KOVA_OP_COBOLTYPE, 1},
        {"PCPROG", KOVA_OP_PROGTYPE, 154},     {"PMAP", KOVA_OP_PROGTYPE, 155},
        {"PRMAP", KOVA_OP_PROGTYPE, 154},      {"PTAB", KOVA_OP_PROGTYPE, 154},
        {"PCPROG", KOVA_OP_CEDFSTATUS, 370},   {"PLPROG", KOVA_OP_CEDFSTATUS, 370},
        {"PRPROG", KOVA_OP_CEDFSTATUS, 1},     {"PMAP", KOVA_OP_CEDFSTATUS, 1},
        {"PCPROG", KOVA_OP_DATALOCATION, 158}, {"PMAP", KOVA_OP_DATALOCATION, 1},
        {"PCPROG", KOVA_OP_EXECKEY, 381},      {"PRPROG", KOVA_OP_EXECKEY, 1},
        {"PCPROG", KOVA_OP_EXECUTIONSET, 384}, {"PTAB", KOVA_OP_EXECUTIONSET, 1},
        {"PCPROG", KOVA_OP_HOLDSTATUS, 164},   {"PRPROG", KOVA_OP_HOLDSTATUS, 1},
        {"PMAP", KOVA_OP_RESCOUNT, 2},         {"PCPROG", KOVA_OP_RESCOUNT, 0},
        {"PTAB", KOVA_OP_RESCOUNT, -1},        {"PRMAP", KOVA_OP_RESCOUNT, -1},
        {"PMAP", KOVA_OP_SHARESTATUS, 173},    {"PTAB", KOVA_OP_SHARESTATUS, 1},
        {"PRPROG", KOVA_OP_SHARESTATUS, 1},    {"PCPROG", KOVA_OP_STATUS, 23},
        {"PTAB", KOVA_OP_COPY, 667},           {"PTAB", KOVA_OP_LPASTATUS, 165},
        {"PCPROG", KOVA_OP_USECOUNT, -1},      {"PMAP", KOVA_OP_LENGTH, -1},
    };
    for (const Case &c : cases) {
        // The program name is argument 0 and the queried option argument 1, which is why the
        // answer is read at index 1.
        Command cmd(KOVA_FN_INQUIRE_PROGRAM, {name(KOVA_OP_PROGRAM, c.key), out(c.op)});
        EXPECT_EQ(cmd.run(), QMV_OK) << c.key << " " << c.op;
        EXPECT_EQ(cmd.full(1), c.expected) << c.key << " " << c.op;
        EXPECT_EQ(eib()->EIBRESP, 0u);
        EXPECT_EQ(eib()->EIBRESP2, 0xAAAAu);
    }

    // Strings, blank-padded to their lengths, and the addresses no command loads.
    Command remote(KOVA_FN_INQUIRE_PROGRAM,
                   {name(KOVA_OP_PROGRAM, "prprog"), out(KOVA_OP_REMOTENAME), out(KOVA_OP_REMOTESYSTEM),
                    out(KOVA_OP_TRANSID), out(KOVA_OP_ENTRYPOINT), out(KOVA_OP_LOADPOINT)});
    // The name is given in lower case and must still find PRPROG.
    ASSERT_EQ(remote.run(), QMV_OK);
    // Reads one byte more than the option's length: RNAME is padded to 8 characters, and the ninth
    // byte must still be 0xEE, which shows that nothing was written past the area's end.
    EXPECT_EQ(remote.text(1, 9), "RNAME   \xEE");
    EXPECT_EQ(remote.text(2, 5), "REM1\xEE");
    EXPECT_EQ(remote.text(3, 5), "TRX1\xEE");
    EXPECT_EQ(remote.address(4), 0xFF000000u);
    EXPECT_EQ(remote.address(5), 0xFF000000u);
    Command local(KOVA_FN_INQUIRE_PROGRAM, {name(KOVA_OP_PROGRAM, "PCPROG"), out(KOVA_OP_REMOTESYSTEM)});
    ASSERT_EQ(local.run(), QMV_OK);
    // A local program's empty system id is answered as four blanks; the area is not skipped.
    EXPECT_EQ(local.text(1, 4), "    ");
}

TEST_F(ProgramCommands, InquireOfAMissingProgramAndTheBrowseConditions) {
    Command missing(KOVA_FN_INQUIRE_PROGRAM, {name(KOVA_OP_PROGRAM, "NOSUCH"), out(KOVA_OP_STATUS)});
    EXPECT_EQ(missing.run(), QMV_CONDITION);
    EXPECT_EQ(eib()->EIBRESP, 27u);
    EXPECT_TRUE(missing.untouched(1));

    std::set<std::string> seen;
    for (const Command &next : browseAll(KOVA_FN_INQUIRE_PROGRAM, KOVA_OP_PROGRAM, {out(KOVA_OP_PROGTYPE)})) {
        const std::string key = next.text(0, 8);
        // Names come back padded to 8 characters and are cut at the first blank, so "PMAP    " is
        // stored as "PMAP". A name that fills all 8 has no blank, and substr then keeps it whole.
        seen.insert(key.substr(0, key.find(' ')));
        if (key == "PMAP    ") {
            EXPECT_EQ(next.full(2), 155);
        }
    }
    // Checks only that each definition was met, so the browse may return them in any order and may
    // include other programs.
    for (const Def &d : kDefs)
        EXPECT_EQ(seen.count(d.Key), 1u) << d.Key;
}

// The cases run in order on the same installed definitions, and changes carry over. The case that
// leaves PCPROG at status 24 is followed by one that enables it again, and the later cases expect
// 23, so moving or removing a row can break others.
TEST_F(ProgramCommands, SetChecksApplyCancelAndRaiseTheCopyGenerations) {
    struct Case {
        const char *what;
        const char *key;
        std::initializer_list<Opt> opts;
        uint32_t resp, resp2;           // resp2 0xAAAA: left alone
        uint32_t status;                // EnableStatus afterwards
        // A new copy of a program raises both counters, one of a map or table only the first. Each
        // copy option counts by itself: PHASEIN with COPY(168) in one command raises both by 2.
        uint32_t copies, programCopies; // generations raised by the command
    };
    // A remote definition is refused with 17 before its kind is looked at: NOCEDF gives 17 for the
    // remote map PRMAP, while CEDF gives 18 for the local map PMAP.
    const Case cases[] = {
        {"DISABLED of a KJW program", "KJWPROG", {flag(KOVA_OP_DISABLED)}, 16, 1, 23, 0, 0},
        {"STATUS(24) of a KJW program", "KJWPROG", {value(KOVA_OP_STATUS, 24)}, 16, 1, 23, 0, 0},
        {"ENABLED of a KJW program", "KJWPROG", {value(KOVA_OP_ENABLED, 0)}, 0, 0xAAAA, 23, 0, 0},
        {"the earlier of STATUS and DISABLED wins",
         "PCPROG",
         {value(KOVA_OP_STATUS, 23), value(KOVA_OP_DISABLED, 0)},
         0,
         0xAAAA,
         23,
         0,
         0},
        {"the earlier of DISABLED and STATUS wins",
         "PCPROG",
         {value(KOVA_OP_DISABLED, 0), value(KOVA_OP_STATUS, 23)},
         0,
         0xAAAA,
         24,
         0,
         0},
        {"ENABLED", "PCPROG", {value(KOVA_OP_ENABLED, 0)}, 0, 0xAAAA, 23, 0, 0},
        {"STATUS outside its values", "PCPROG", {value(KOVA_OP_STATUS, 99)}, 16, 2, 23, 0, 0},
        {"a refused earlier option cancels a later one",
         "PCPROG",
         {value(KOVA_OP_EXECUTIONSET, 999), value(KOVA_OP_DISABLED, 0)},
         16,
         20,
         23,
         0,
         0},
        {"COPY(1) looks for no file", "PXPROG", {value(KOVA_OP_COPY, 1)}, 0, 0xAAAA, 23, 0, 0},
        {"COPY(167) of a program without a file", "PXPROG", {value(KOVA_OP_COPY, 167)}, 1, 0xAAAA, 23, 0, 0},
        {"NEWCOPY of a program without a file", "PXPROG", {flag(KOVA_OP_NEWCOPY)}, 1, 0xAAAA, 23, 0, 0},
        {"COPY outside its values", "PCPROG", {value(KOVA_OP_COPY, 3)}, 16, 5, 23, 0, 0},
        {"NEWCOPY of a program", "PCPROG", {flag(KOVA_OP_NEWCOPY)}, 0, 0xAAAA, 23, 1, 1},
        {"PHASEIN and COPY(168) of a program",
         "PCPROG",
         {flag(KOVA_OP_PHASEIN), value(KOVA_OP_COPY, 168)},
         0,
         0xAAAA,
         23,
         2,
         2},
        {"NEWCOPY of a map", "PMAP", {flag(KOVA_OP_NEWCOPY)}, 0, 0xAAAA, 23, 1, 0},
        {"NEWCOPY of a map found as a shared object", "PMAPSO", {flag(KOVA_OP_NEWCOPY)}, 0, 0xAAAA, 23, 1, 0},
        {"NEWCOPY of a table", "PTAB", {flag(KOVA_OP_NEWCOPY)}, 0, 0xAAAA, 23, 1, 0},
        {"NEWCOPY of a remote program", "PRPROG", {flag(KOVA_OP_NEWCOPY)}, 16, 17, 23, 0, 0},
        {"EXECUTIONSET of a map", "PMAP", {value(KOVA_OP_EXECUTIONSET, 383)}, 16, 18, 23, 0, 0},
        {"EXECUTIONSET of a remote program", "PRPROG", {value(KOVA_OP_EXECUTIONSET, 383)}, 16, 17, 23, 0, 0},
        {"EXECUTIONSET(383) of a program", "PLPROG", {value(KOVA_OP_EXECUTIONSET, 383)}, 0, 0xAAAA, 23, 0, 0},
        {"CEDF of a map", "PMAP", {value(KOVA_OP_CEDF, 0)}, 16, 18, 23, 0, 0},
        {"NOCEDF of a remote map", "PRMAP", {value(KOVA_OP_NOCEDF, 0)}, 16, 17, 23, 0, 0},
        {"CEDFSTATUS outside its values", "PCPROG", {value(KOVA_OP_CEDFSTATUS, 372)}, 16, 9, 23, 0, 0},
        {"CEDFSTATUS(371)", "PCPROG", {value(KOVA_OP_CEDFSTATUS, 371)}, 0, 0xAAAA, 23, 0, 0},
        {"DPLSUBSET of a table", "PTAB", {flag(KOVA_OP_DPLSUBSET)}, 16, 18, 23, 0, 0},
        {"FULLAPI of a program", "PCPROG", {flag(KOVA_OP_FULLAPI)}, 0, 0xAAAA, 23, 0, 0},
        {"SHARESTATUS outside its values", "PMAP", {value(KOVA_OP_SHARESTATUS, 5)}, 16, 4, 23, 0, 0},
        {"SHARESTATUS(174) of a table", "PTAB", {value(KOVA_OP_SHARESTATUS, 174)}, 0, 0xAAAA, 23, 0, 0},
        {"PRIVATE of a remote program", "PRPROG", {flag(KOVA_OP_PRIVATE)}, 16, 17, 23, 0, 0},
        {"SHARED of a map", "PMAP", {flag(KOVA_OP_SHARED)}, 0, 0xAAAA, 23, 0, 0},
        {"a program not installed", "NOSUCH", {flag(KOVA_OP_NEWCOPY)}, 27, 0xAAAA, 0, 0, 0},
    };
    for (const Case &c : cases) {
        RegPR_IEntry before;
        // NOSUCH has no entry to compare, so for it only the return code and the EIB are checked.
        const bool defined = RegPR_GetRun(c.key, &before) == QMV_OK;
        std::vector<Opt> opts = {name(KOVA_OP_PROGRAM, c.key)};
        // Keeps the options in the order of the row, which matters because the earlier of two
        // conflicting options wins.
        opts.insert(opts.end(), c.opts.begin(), c.opts.end());
        Command cmd(KOVA_FN_SET_PROGRAM, opts);
        EXPECT_EQ(cmd.run(), c.resp == 0 ? QMV_OK : QMV_CONDITION) << c.what;
        EXPECT_EQ(eib()->EIBRESP, c.resp) << c.what;
        EXPECT_EQ(eib()->EIBRESP2, c.resp2) << c.what;
        if (!defined) continue;
        const RegPR_IEntry after = entry(c.key);
        EXPECT_EQ(after.EnableStatus, c.status) << c.what;
        // Compares differences, since the counters keep growing from case to case: PCPROG is
        // raised by 1 in one row and by 2 in the next.
        EXPECT_EQ(after.CopyGeneration - before.CopyGeneration, c.copies) << c.what;
        EXPECT_EQ(after.ProgCopyGeneration - before.ProgCopyGeneration, c.programCopies) << c.what;
        // No thread may still hold the entry after the command, whether it was carried out or
        // refused.
        EXPECT_EQ(after.Header.HoldingThread, drav_Thread(0)) << c.what;
    }
}

TEST_F(ProgramCommands, SetVersionAnswersInItsAreaAndChangesNothing) {
    const RegPR_IEntry before = entry("PCPROG");
    Command cmd(KOVA_FN_SET_PROGRAM, {name(KOVA_OP_PROGRAM, "PCPROG"), out(KOVA_OP_VERSION)});
    ASSERT_EQ(cmd.run(), QMV_OK);
    EXPECT_EQ(cmd.full(1), 167);
    const RegPR_IEntry after = entry("PCPROG");
    // Compares every byte from the key to the end of the entry. The store's header in front of the
    // key is left out, as it is not part of the definition's attributes.
    EXPECT_EQ(std::memcmp(&before.Key, &after.Key, sizeof before - offsetof(RegPR_IEntry, Key)), 0);

    // A refused command leaves the area alone.
    Command refused(KOVA_FN_SET_PROGRAM,
                    {name(KOVA_OP_PROGRAM, "PMAP"), out(KOVA_OP_VERSION), value(KOVA_OP_EXECUTIONSET, 383)});
    // VERSION comes before the option that is refused, EXECUTIONSET on a map, and still gets no
    // answer: outputs are delivered only when the whole command passes.
    EXPECT_EQ(refused.run(), QMV_CONDITION);
    EXPECT_TRUE(refused.untouched(1));
}

// Calls the two handlers directly, without the dispatcher, so the option list and the mapping rows
// have to be built by hand.
TEST_F(ProgramCommands, SpecialHandlersAbendTheTaskForAnOptionTheyDoNotKnow) {
    RegPR_IEntry e = entry("PCPROG");
    PincaOptions o{};
    int32_t area = 0;
    o.ListCount = 1;
    o.ArgList[0].Number = KOVA_OP_STATUS;
    o.ArgList[0].Area = &area;
    // STATUS is special on SET only, PROGTYPE on INQUIRE only.
    const IEntryMapping status = {KOVA_OP_STATUS, 0, REGRE_OPTYPE_CVDA, 0, 0, 0, 0, {-1}, 0, 0};
    const IEntryMapping progtype = {KOVA_OP_PROGTYPE, 0, REGRE_OPTYPE_CVDA, 0, 0, 0, 0, {-1}, 0, 0};
    // Each handler is given the row that is special only for the other command. The option list
    // still names STATUS in the second call; only the mapping row changes.
    EXPECT_TRUE(kovatest::abends([&] { RegPR_SpecialInqOptHndlr(&o, 0, &e, &status); }));
    EXPECT_TRUE(kovatest::abends([&] { RegPR_SpecialSetOptHndlr(&o, 0, &e, &progtype); }));
    // Neither handler may have stored an answer before the abend.
    EXPECT_EQ(area, 0);
}

TEST_F(ProgramCommands, AnEntityTypeOutsideTheKindsAbendsTheTask) {
    RegPR_IEntry e = entry("PCPROG");
    // Changes only the local copy, so the installed PCPROG stays valid. 7 is none of the three
    // kinds and reaches the default branch of the switch in RegPR_IsRealEntity.
    e.ProgType = 7;
    EXPECT_TRUE(kovatest::abends([&] { RegPR_IsRealEntity(&e); }));
    e.ProgType = REGPR_PROGTYPE_PROGRAM;
    EXPECT_EQ(RegPR_IsRealEntity(&e), 1);
    std::strcpy(e.PathName, "PXPROG");
    // With no file under either form of the name, the search and its retry with .so both miss, and
    // the result is 0 without an abend.
    EXPECT_EQ(RegPR_IsRealEntity(&e), 0);
}

} // namespace regpr_ec_test
