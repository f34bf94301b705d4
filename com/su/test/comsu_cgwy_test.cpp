// The peer-to-peer gateways configured from the region's definitions, as the executive's call log shows it:
// CGWY with every valid gateway and the transactions of each SNA profile in batches, the service TPNs, the
// executive's statuses and their messages, and the run-time installs and discards of gateways and
// transactions.
#include "com/rl/comrl.h"
#include "com/su/comsu.h"
#include "com/su/test/comsu_wexa_script.h"
#include "kon/co/conco.h"
#include "platform/wexa/wexa.h"
#include "reg/dc/test/regdc_region.h"
#include "reg/ga/regga.h"
#include "reg/tr/regtr.h"
#include "test/support/kovatest.h"
#include "test/support/realregion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The directory name expected for a gateway defined as plain "GWY1": the prefix
// /.:/kova/wexa/gateway/ is put before it.
const std::string GW1 = "/.:/kova/wexa/gateway/GWY1";

class Gateways : public dctest::TemplateRegion {
  protected:
    void SetUp() override {
        TemplateRegion::SetUp();
        prepareTemplate({}, {});
        ASSERT_FALSE(HasFatalFailure());
        startFromTemplate({"MaxServer=3"});
        ASSERT_FALSE(HasFatalFailure());
        // The executive object keeps its files under the region's data path, so it is made after
        // the region has started and is released in TearDown before the region goes.
        wexa_ = std::make_unique<wexatest::Executive>(region_.dataPath());
        // In the starting state an insert makes no gateway call, so the call log begins with what
        // CGWY itself does. The run-time test switches to the running state to get the opposite.
        ConCO_RCAptr->Perm.RegionState = CONCO_STATE_STARTING; // installs leave the gateways to CGWY
    }
    void TearDown() override {
        wexa_.reset();
        TemplateRegion::TearDown();
    }
    void script(const std::string &lines) { wexa_->script(lines); }
    // The executive's gateway calls since the last script, a line each.
    std::vector<std::string> calls() const {
        // Lines keep the order in which the calls were made, which the tests rely on when they
        // look for a creation directly after a deletion. Other executive calls in the log are
        // dropped by the prefix test.
        std::istringstream in(wexa_->log());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("wexa_Gwy", 0) == 0) lines.push_back(line);
        return lines;
    }
    // The console messages go to standard error. The capture cannot be nested, so fn must not call
    // said() itself.
    static std::string said(const std::function<void()> &fn) {
        testing::internal::CaptureStderr();
        fn();
        return testing::internal::GetCapturedStderr();
    }
    // Installs a gateway definition at run time under key; whether this also reaches the executive
    // depends on the region state at that moment. A failed insert ends this helper but not the
    // calling test.
    static void gateway(const char *key, const char *cdsName, const char *lu) {
        RegGA_IEntry g{};
        std::strcpy(g.GatewayCDSName, cdsName);
        std::strcpy(g.GatewayLUName, lu);
        ASSERT_EQ(RegGA_InsertRun(key, &g), QMV_OK);
    }
    // An empty profile is a valid argument and gives a transaction that is not offered to the
    // gateways.
    static void transaction(const char *key, const char *profile) {
        RegTR_IEntry t{};
        std::strcpy(t.ProgName, "PROG1");
        std::strcpy(t.TPNSNAProfile, profile);
        ASSERT_EQ(RegTR_InsertRun(key, &t), QMV_OK);
    }
    std::unique_ptr<wexatest::Executive> wexa_;
};

// The TPN lists of the creation calls: {count, names}.
std::vector<std::pair<int, std::string>> batches(const std::vector<std::string> &calls,
                                                 const std::string &gw) {
    std::vector<std::pair<int, std::string>> out;
    // Group 1 is the gateway, group 3 the number of names and group 4 the names, each with a blank
    // before it, as in " CSM1 \01". The LU name is fixed, so calls for an LU other than REGLU are
    // not collected.
    const std::regex create("wexa_GwyCreateTpnEntries (\\S+) REGLU (\\S+) (\\d+)(.*)");
    for (const std::string &c : calls) {
        std::smatch m;
        if (std::regex_match(c, m, create) && m[1] == gw) out.emplace_back(std::stoi(m[3]), m[4].str());
    }
    return out;
}

} // namespace

TEST_F(Gateways, WithoutGatewaysCGWYDoesNothing) {
    transaction("T001", "PROF1");
    // Having no gateway is no error: the program still returns 0, and neither of the two messages
    // looked up below may appear, even though a transaction with a profile exists.
    const std::string text = said([] { EXPECT_EQ(ComSU_CGWY(0, nullptr), 0); });
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(text.find(kovatest::messageName(0x0782D0F0u)), std::string::npos) << text;
    EXPECT_EQ(text.find(kovatest::messageName(0x0782E0F4u)), std::string::npos) << text;
}

TEST_F(Gateways, CGWYMakesEachGatewaysLUEntryWithTheTransactionsOfAProfileInBatches) {
    gateway("GW1", "GWY1", "REGLU");
    gateway("GW2", "/.:/elsewhere/GWY2", "REGLU"); // a full directory name is used as it is
    // 45 transactions, T000 to T044, are more than one creation call takes. They arrive as a batch
    // of 29 and a batch of 16.
    for (int i = 0; i < 45; ++i) {
        char key[8];
        std::snprintf(key, sizeof key, "T%03d", i);
        transaction(key, "PROF1");
    }
    transaction("NONE", ""); // no profile: never offered
    const std::string text = said([] { EXPECT_EQ(ComSU_CGWY(0, nullptr), 0); });
    const std::vector<std::string> c = calls();
    char listener[256];
    ComRL_CDSNameOfRL(listener);
    for (const std::string &gw : {GW1, std::string("/.:/elsewhere/GWY2")}) {
        SCOPED_TRACE(gw);
        // The old LU entry is deleted first and the new one is created by the very next call,
        // naming this region's listener. The end check on del + 1 keeps the comparison from
        // dereferencing the end iterator.
        const auto del = std::find(c.begin(), c.end(), "wexa_GwyDeleteLuEntry " + gw + " REGLU");
        ASSERT_NE(del, c.end()) << testing::PrintToString(c);
        ASSERT_NE(del + 1, c.end());
        EXPECT_EQ(*(del + 1), "wexa_GwyCreateLuEntry " + gw + " REGLU " + listener);
        const auto b = batches(c, gw);
        ASSERT_EQ(b.size(), 2u) << testing::PrintToString(c);
        EXPECT_EQ(b[0].first, 29);
        EXPECT_EQ(b[1].first, 16);
        for (const auto &batch : b)
            EXPECT_EQ(batch.second.find("NONE"), std::string::npos);
    }
    // Two gateways with four calls each, namely delete, create and two batches, make 8. A further
    // call, for instance for the transaction without a profile, would break the count.
    EXPECT_EQ(c.size(), 8u) << testing::PrintToString(c);
    for (const std::string &m : {kovatest::messageName(0x0782D0F0u), kovatest::messageName(0x0782F0F8u),
                                 kovatest::messageName(0x078300FCu), kovatest::messageName(0x07831100u),
                                 kovatest::messageName(0x0782E0F4u)})
        EXPECT_NE(text.find(m), std::string::npos) << m << text;
}

TEST_F(Gateways, ServiceTransactionsBringTheirEscapedTPNs) {
    gateway("GW1", "GWY1", "REGLU");
    transaction("CSM1", "SVC");
    transaction("CSM2", "SVC");
    said([] { ComSU_CGWY(0, nullptr); });
    const auto b = batches(calls(), GW1);
    ASSERT_EQ(b.size(), 1u) << testing::PrintToString(calls());
    // Two transactions give four names, because CSM1 and CSM2 each bring an escaped TPN, \01 and
    // \02, right after their own name.
    EXPECT_EQ(b[0].first, 4);
    // Browse order decides which comes first.
    EXPECT_TRUE(b[0].second == " CSM1 \\01 CSM2 \\02" || b[0].second == " CSM2 \\02 CSM1 \\01")
        << b[0].second;
    // An escaped TPN takes a backslash, two digits and the terminator, four of the six bytes. The
    // return value tells whether the transaction has such a TPN: CSM5 has, CSM4 has not.
    char slot[6];
    EXPECT_EQ(ComSU_AddHexTPN("CSM5", slot), 1);
    EXPECT_STREQ(slot, "\\05");
    EXPECT_EQ(ComSU_AddHexTPN("CSM4", slot), 0);
    // A raw control byte and its escaped form print alike, as 0x and two digits, while an ordinary
    // name is passed through.
    EXPECT_STREQ(ComSU_PrintTPN("\x03"), "0x03");
    EXPECT_STREQ(ComSU_PrintTPN("\\02"), "0x02");
    EXPECT_STREQ(ComSU_PrintTPN("CSM1"), "CSM1");
}

TEST_F(Gateways, TheExecutivesStatusesAreReportedByTheirMessages) {
    gateway("GW1", "GWY1", "REGLU");
    RegGA_IEntry gw{};
    ASSERT_EQ(RegGA_GetRun("GW1", &gw), QMV_OK);
    // Bit 0 of a failure mask stands for the first name, so 0b101 picks CSM1 and X, and 0b010
    // picks \01, which is shown as 0x01.
    const char *names[] = {"CSM1", "\\01", "X"};
    struct Row {
        const char *line;
        bool create;
        const char *message, *list; // the message shown (null: none) and the names it lists
    };
    // A script line gives the call, its status and optionally a mask of failed names. A zero
    // status with a mask still counts as a partial failure. Without a mask the two directions
    // differ: a creation answered 0x7601A058 lists all three names, whereas a deletion answered
    // 0x7601A037 lists none, which leaves the two blanks in "programs  are". Status 0x7601A058 is
    // reported for a creation but passed over for a deletion.
    const Row rows[] = {
        {"", true, nullptr, nullptr},
        {"wexa_GwyCreateTpnEntries 0x7601A059", true, nullptr, nullptr},
        {"wexa_GwyCreateTpnEntries 0 0b101", true, "QMV030075E", "CSM1 X "},
        {"wexa_GwyCreateTpnEntries 0 0b010", true, "QMV030075E", "0x01 "},
        {"wexa_GwyCreateTpnEntries 0x7601A058", true, "QMV030075E", "CSM1 0x01 X "}, // no mask: all failed
        {"wexa_GwyCreateTpnEntries 0x7601A037 0b100", true, "QMV030075E", "X "},
        {"wexa_GwyCreateTpnEntries 0x7601A053", true, "QMV030071E", nullptr},
        {"wexa_GwyCreateTpnEntries 0x7601A043", true, "QMV030072E", nullptr},
        {"wexa_GwyCreateTpnEntries 0x16C9A02C", true, "QMV030073E", nullptr},
        {"wexa_GwyCreateTpnEntries 0x7601A001", true, "QMV030076E", "CSM1 0x01 X "},
        {"wexa_GwyDeleteTpnEntries 0x7601A058", false, nullptr, nullptr},
        {"wexa_GwyDeleteTpnEntries 0x7601A037", false, "QMV030079E", "programs  are"}, // no mask: none listed
        {"wexa_GwyDeleteTpnEntries 0 0b001", false, "QMV030079E", "CSM1 "},
        {"wexa_GwyDeleteTpnEntries 0x7601A054", false, "QMV030073E", nullptr},
        {"wexa_GwyDeleteTpnEntries 0x7601A001", false, "QMV030080E", nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        script(std::string(r.line) + "\n");
        const std::string text = said([&] {
            if (r.create)
                ComSU_AddTPNsToGwy(&gw, GW1.c_str(), "SVC", 3, names);
            else
                ComSU_DeleteTPNsFromGwy(&gw, GW1.c_str(), 3, names);
        });
        // Searching for the common prefix of the expected messages catches any of them, not just
        // one particular number.
        if (r.message == nullptr) {
            EXPECT_EQ(text.find("QMV0300"), std::string::npos) << text;
            continue;
        }
        const size_t at = text.find(r.message);
        ASSERT_NE(at, std::string::npos) << text;
        if (r.list != nullptr) {
            // The search for the names starts at the message, so names printed earlier in the text
            // cannot satisfy it.
            EXPECT_NE(text.find(r.list, at), std::string::npos) << text;
        }
    }
    // A creation answered twice with the retry status: the second answer is reported.
    script("wexa_GwyCreateLuEntry 0x7601A019\nwexa_GwyCreateLuEntry 0x7601A019\n");
    std::string text = said([&] { ComSU_ConfigWexaGwy(&gw); });
    EXPECT_NE(text.find("QMV030074E"), std::string::npos) << text;
    EXPECT_NE(text.find("7601A019"), std::string::npos) << text;
    const std::vector<std::string> c = calls();
    // Exactly two creations: the retry status leads to one further attempt and not to a loop.
    EXPECT_EQ(
        std::count_if(c.begin(), c.end(), [](const std::string &l) { return l.find("CreateLu") != l.npos; }),
        2);
    EXPECT_EQ(batches(c, GW1).size(), 0u) << "no TPN without the LU entry";
    // Once is enough: the retry's success registers the TPNs.
    transaction("T001", "PROF1");
    // One scripted answer is used up by the first creation, so the second succeeds and the
    // function goes on to the TPNs.
    script("wexa_GwyCreateLuEntry 0x7601A019\n");
    text = said([&] { ComSU_ConfigWexaGwy(&gw); });
    EXPECT_NE(text.find(kovatest::messageName(0x078300FCu)), std::string::npos) << text;
    EXPECT_EQ(batches(calls(), GW1).size(), 1u);
}

TEST_F(Gateways, AFailedNameListThatDoesNotFitEndsWithDots) {
    std::vector<std::string> store;
    std::vector<const char *> names;
    for (int i = 0; i < 30; ++i)
        store.push_back("T" + std::to_string(1000 + i));
    for (const std::string &s : store)
        names.push_back(s.c_str());
    char text[200];
    // Thirty names of five characters with a blank between them take 30 * 6 - 1 = 179 characters,
    // which fit with the terminator. The mask 0x3FFFFFFF has the lowest 30 bits set, one for each
    // name.
    ComSU_GetFailedTPNs(names.data(), 30, 0x3FFFFFFFu, text, sizeof text); // 30 names fit 200 bytes
    EXPECT_EQ(std::string(text).size(), 30u * 6 - 1) << text;
    // In 40 bytes six names with their blanks take 36, the dots 3 and the terminator 1, exactly
    // 40. A seventh name would leave no room for the dots.
    ComSU_GetFailedTPNs(names.data(), 30, 0x3FFFFFFFu, text, 40);
    const std::string t = text;
    EXPECT_EQ(t, "T1000 T1001 T1002 T1003 T1004 T1005 ...") << t;
    // A mask without bits gives an empty string, which also overwrites the text left by the call
    // before.
    ComSU_GetFailedTPNs(names.data(), 3, 0, text, sizeof text);
    EXPECT_STREQ(text, "");
}

TEST_F(Gateways, RunTimeInstallsAndDiscardsChangeTheExecutivesEntries) {
    gateway("GW1", "GWY1", "REGLU");
    // The gateway above was installed while the region was still starting. From here on installs
    // and discards reach the executive at once.
    ConCO_RCAptr->Perm.RegionState = CONCO_STATE_RUNNING;
    // A transaction with a profile is offered to each gateway; one without none is not.
    std::string text = said([&] { transaction("NEWT", "PROF1"); });
    auto b = batches(calls(), GW1);
    ASSERT_EQ(b.size(), 1u) << testing::PrintToString(calls());
    EXPECT_EQ(b[0], std::make_pair(1, std::string(" NEWT")));
    for (const std::string &m : {kovatest::messageName(0x07832104u), kovatest::messageName(0x07833108u),
                                 kovatest::messageName(0x0783410Cu)})
        EXPECT_NE(text.find(m), std::string::npos) << m << text;
    // A new script starts a new record of calls, so the check below does not see the creation for
    // NEWT.
    script("");
    said([&] { transaction("BARE", ""); });
    EXPECT_TRUE(calls().empty()) << testing::PrintToString(calls());
    // Discarded: withdrawn.
    text = said([] { EXPECT_EQ(RegTR_DeleteRun("NEWT"), QMV_OK); });
    // A withdrawal names no profile: the log has "-" where a creation call has one.
    EXPECT_EQ(calls(), std::vector<std::string>({"wexa_GwyDeleteTpnEntries " + GW1 + " REGLU - 1 NEWT"}));
    for (const std::string &m : {kovatest::messageName(0x07835110u), kovatest::messageName(0x07836114u),
                                 kovatest::messageName(0x07837118u)})
        EXPECT_NE(text.find(m), std::string::npos) << m << text;
    // A gateway installed now is configured at once; discarded, its LU entry is removed.
    script("");
    said([] { gateway("GW3", "GWY3", "REGLU"); });
    const std::vector<std::string> made = calls();
    ASSERT_GE(made.size(), 2u);
    // The creation is the second call made for the new gateway. The comparison covers the
    // beginning of the line, since the listener's name follows.
    EXPECT_EQ(made[1].rfind("wexa_GwyCreateLuEntry /.:/kova/wexa/gateway/GWY3 REGLU ", 0), 0u) << made[1];
    script("");
    text = said([] { EXPECT_EQ(RegGA_DeleteRun("GW3"), QMV_OK); });
    // Comparing the whole list shows that discarding a gateway makes this one call and does not
    // withdraw transactions one by one.
    EXPECT_EQ(calls(), std::vector<std::string>({"wexa_GwyDeleteLuEntry /.:/kova/wexa/gateway/GWY3 REGLU"}));
    EXPECT_NE(text.find(kovatest::messageName(0x0783E134u)), std::string::npos) << text;
    EXPECT_NE(text.find(kovatest::messageName(0x0783F138u)), std::string::npos) << text;
}
