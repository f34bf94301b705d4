// The terminal category's statistics record and INQUIRE/SET AUTOINSTALL, in the shell's test region.
#include "ter/sh/test/tersh_region.h"

#include "inf/st/test/statsink.h"
#include "kova_api_codes.h"
#include "pin/ca/pinca.h"
#include "reg/tr/regtr.h"
#include "ter/sh/src/tersh_shell.h"

namespace {

using tershtest::ShellRegion;

class TerminalStats : public ShellRegion {};

// Requested output twice gives the same counters; interval output reports them and starts them from 0.
TEST_F(TerminalStats, RequestedOutputKeepsTheCountersIntervalOutputStartsThemAgain) {
    // The three counters get different totals (3 installs, 1 uninstall, 2 failures), so a value
    // reported under the wrong id fails the comparison below.
    for (int i = 0; i < 3; ++i)
        tersh::countInstall(TERSH_COUNTER_AUTOINSTALLS);
    tersh::countInstall(TERSH_COUNTER_UNINSTALLS);
    tersh::countInstall(TERSH_COUNTER_FAILED);
    tersh::countInstall(TERSH_COUNTER_FAILED);
    bool failed = false;
    // Order matters here: the first three collections must all report 3, 1, 2, because the
    // interval one reports before it resets; only the fourth, r = 3, sees zeros.
    const std::vector<InfST_Record> records =
        sttest::collectSummaries(11,
                                 {INFST_OUTPUTTYPE_REQUESTED, INFST_OUTPUTTYPE_REQUESTED,
                                  INFST_OUTPUTTYPE_INTERVAL, INFST_OUTPUTTYPE_REQUESTED},
                                 &failed);
    ASSERT_FALSE(failed);
    ASSERT_EQ(records.size(), 4u);
    // The ids are listed in the order the record holds its items, which is not numeric, and each
    // pairs with the same index of before.
    const uint32_t ids[3] = {0x000B0005u, 0x000B0007u, 0x000B0006u};
    const uint32_t before[3] = {3, 1, 2};
    for (size_t r = 0; r < records.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(records[r].Title, TERSH_STATS_CATEGORY);
        EXPECT_EQ(records[r].Key[0], 0);
        // An assertion, not an expectation, since the loop below goes on to read the first three
        // items.
        ASSERT_EQ(records[r].ItemCount, 10);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(records[r].Items[i].Id, ids[i]);
            EXPECT_EQ(records[r].Items[i].Value, r < 3 ? before[i] : 0u) << i;
        }
    }
    // Looks at the live counter as well as the record built from it.
    EXPECT_EQ(counter(TERSH_COUNTER_AUTOINSTALLS), 0u);
}

class AutoInstallProgram : public ShellRegion {
  protected:
    // The tests read EIBRESP and EIBRESP2, so the task needs an EIB before any command runs. A
    // fatal failure in the base SetUp only returns from that call, hence the check.
    void SetUp() override {
        ShellRegion::SetUp();
        if (HasFatalFailure()) return;
        giveTaskAnEIB();
    }
    // CHAT, as a copy of another transaction running program.
    static void defineChat(const char *program) {
        // Starting from CAUT's definition leaves every field but the program name as an installed
        // transaction has it.
        RegTR_IEntry e{};
        ASSERT_EQ(RegTR_GetRun("CAUT", &e), QMV_OK);
        std::snprintf(e.ProgName, sizeof e.ProgName, "%s", program);
        ASSERT_EQ(RegTR_InsertRun("CHAT", &e), QMV_OK);
    }
    // Reads the definition directly, so that SET is checked without relying on INQUIRE.
    static std::string chatProgram() {
        RegTR_IEntry e{};
        EXPECT_EQ(RegTR_GetRun("CHAT", &e), QMV_OK);
        return e.ProgName;
    }
    // The command with PROGRAM (value or receiving field) when given, or with an option number other.
    uint32_t run(uint32_t fn, char *program, uint32_t number = 302) const {
        // A null program leaves ListCount 0, a command without options. Area is the caller's own
        // buffer, and INQUIRE writes eight characters there.
        PincaOptions o{};
        o.Function = fn;
        o.OutputConversion = PinCA_StrOut;
        if (program != nullptr) {
            o.ListCount = 1;
            o.ArgList[0].Number = number;
            o.ArgList[0].Area = program;
        }
        return fn == KOVA_FN_INQUIRE_AUTOINSTALL ? TerSH_InquireAutoInstall(&o) : TerSH_SetAutoInstall(&o);
    }
};

TEST_F(AutoInstallProgram, SetChangesChatsProgramAndInquireShowsIt) {
    char field[9] = {};
    ASSERT_EQ(chatProgram(), "AUTOINST") << "the template's";
    ASSERT_EQ(RegTR_DeleteRun("CHAT"), QMV_OK);
    EXPECT_EQ(run(KOVA_FN_INQUIRE_AUTOINSTALL, field), QMV_CONDITION) << "no CHAT";
    EXPECT_EQ(eib().EIBRESP, 27u);
    EXPECT_EQ(eib().EIBRESP2, 3u);
    defineChat("");

    char program[9] = "SGON";
    ASSERT_EQ(run(KOVA_FN_SET_AUTOINSTALL, program), QMV_OK);
    EXPECT_EQ(eib().EIBRESP, 0u);
    EXPECT_EQ(chatProgram(), "SGON");
    ASSERT_EQ(run(KOVA_FN_INQUIRE_AUTOINSTALL, field), QMV_OK);
    // The name comes back padded with blanks to eight characters: SGON and four blanks.
    EXPECT_EQ(std::string(field, 8), "SGON    ");

    // An undefined program changes nothing; SET without PROGRAM is normal and changes nothing.
    char missing[9] = "NOSUCHPG";
    EXPECT_EQ(run(KOVA_FN_SET_AUTOINSTALL, missing), QMV_CONDITION);
    EXPECT_EQ(eib().EIBRESP, 27u);
    EXPECT_EQ(eib().EIBRESP2, 3u);
    EXPECT_EQ(run(KOVA_FN_SET_AUTOINSTALL, nullptr), QMV_OK);
    EXPECT_EQ(eib().EIBRESP, 0u);
    // One check covers both commands above: neither the refused name nor the missing option
    // replaced SGON.
    EXPECT_EQ(chatProgram(), "SGON");
    // INQUIRE with another option.
    EXPECT_EQ(run(KOVA_FN_INQUIRE_AUTOINSTALL, field, 303), QMV_CONDITION);
    EXPECT_EQ(eib().EIBRESP, 16u);
    EXPECT_EQ(eib().EIBRESP2, 0u);
}

} // namespace
