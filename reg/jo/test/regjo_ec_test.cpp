// INQUIRE JOURNALNUM and SET JOURNALNUM on the cold-started template's journals 05 and 12 (disk A and disk
// B current): the journal number as key and back, the program's value word, the browse, and SET's actions
// with the journals' queue pairs.
#include "reg/fi/test/regfi_region.h"
#include "pin/ca/kova_api.h"

#include "dam/jo/damjo.h"
#include "dam/td/damtd.h"

#include <set>

using namespace fitest;

namespace regjo_ec_test {

enum : uint32_t {
    OP_DISKA = 67,
    OP_DISKB = 68,
};

class RegJOCommands : public FileRegion {
  protected:
    // An open journal is a pair of transient-data queues: the recovery log and transient data start as at
    // region start, and the task is one of transient data's.
    void SetUp() override {
        FileRegion::SetUp();
        if (HasFatalFailure()) return;
        RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
        if (def->CheckpointInterval == 0) def->CheckpointInterval = 1000;
        DamJO_InitRegion();
        DamTD_Initialise();
        DamTD_TaskInit(1);
    }
    // INQUIRE JOURNALNUM with the program's whole value word; the three status answers.
    uint32_t inquire(int64_t word, uint32_t answers[3], int64_t *after) {
        Command c(KOVA_FN_INQUIRE_JOURNALNUM);
        c.value(KOVA_OP_JOURNALNUM, word)
            .area(KOVA_OP_OPENSTATUS, &answers[0])
            .area(OP_DISKA, &answers[1])
            .area(OP_DISKB, &answers[2]);
        const uint32_t rc = run(c);
        *after = c.o->ArgList[0].Value;
        return rc;
    }
    uint32_t set(int16_t number, int64_t action, bool withAction = true) {
        Command c(KOVA_FN_SET_JOURNALNUM);
        c.value(KOVA_OP_JOURNALNUM, uint16_t(number));
        if (withAction) c.value(KOVA_OP_OPENSTATUS, action);
        return run(c);
    }
};

TEST_F(RegJOCommands, InquireAnswersByNumberAndGivesTheProgramsWordBack) {
    uint32_t a[3] = {};
    int64_t after = 0;
    const int64_t word = int64_t(0x1234567800AB0005LL); // the number in the low 16 bits
    ASSERT_EQ(inquire(word, a, &after), QMV_OK) << eib().EIBRESP;
    EXPECT_EQ(a[0], 19u) << "closed";
    EXPECT_EQ(a[1], 260u) << "disk A current";
    EXPECT_EQ(a[2], 258u) << "disk B ready";
    EXPECT_EQ(after, word);

    // JIDERR for 0, 99 (not defined) and -5, whose key "-05" reads back as the number 0.
    const std::pair<int64_t, int64_t> missing[] = {{0x77770000LL, 0x77770000LL},
                                                   {0x1234567800AB0063LL, 0x1234567800AB0063LL},
                                                   {0x5555FFFBLL, 0x55550000LL}};
    for (const auto &[word, back] : missing) {
        EXPECT_EQ(inquire(word, a, &after), QMV_CONDITION) << std::hex << word;
        EXPECT_EQ(eib().EIBRESP, 43u) << std::hex << word;
        EXPECT_EQ(eib().EIBRESP2, 1u);
        EXPECT_EQ(after, back) << "the whole word comes back also after a condition";
    }
}

TEST_F(RegJOCommands, BrowseReturnsEveryJournalOnceThenEndWithNumberZero) {
    Command start(KOVA_FN_INQUIRE_JOURNALNUM);
    start.flag(KOVA_OP_START);
    ASSERT_EQ(run(start), QMV_OK);
    std::set<uint16_t> seen;
    uint16_t number = 0;
    for (;;) {
        number = 0xEEEE;
        Command next(KOVA_FN_INQUIRE_JOURNALNUM);
        next.area(KOVA_OP_JOURNALNUM, &number).flag(KOVA_OP_NEXT);
        if (run(next) != QMV_OK) break;
        EXPECT_TRUE(seen.insert(number).second) << number;
    }
    EXPECT_EQ(eib().EIBRESP, 83u);
    EXPECT_EQ(number, 0u) << "the NEXT that hits the end";
    EXPECT_EQ(seen, (std::set<uint16_t>{5, 12}));
    Command end(KOVA_FN_INQUIRE_JOURNALNUM);
    end.flag(KOVA_OP_END);
    EXPECT_EQ(run(end), QMV_OK);
    EXPECT_EQ(run(end), QMV_CONDITION);
    EXPECT_EQ(eib().EIBRESP, 21u) << "a second END";
}

TEST_F(RegJOCommands, SetChecksTheJournalAndOpensClosesOrSwitchesIt) {
    struct Case {
        const char *what;
        int16_t number;
        int64_t action;
        bool withAction;
        uint32_t result, resp, resp2;
    };
    const Case cases[] = {
        {"no OPENSTATUS: exists and may be accessed", 5, 0, false, QMV_OK, 0, 0},
        {"OPENSTATUS(1) does nothing", 5, 1, true, QMV_OK, 0, 0},
        {"OPENSTATUS(18)", 5, 18, true, QMV_CONDITION, 16, 2},
        {"journal 0 cannot exist", 0, 257, true, QMV_CONDITION, 43, 1},
        {"journal 123 names none", 123, 257, true, QMV_CONDITION, 43, 1},
        {"switch of a closed journal", 12, 265, true, QMV_CONDITION, 21, 6},
        {"open", 5, 257, true, QMV_OK, 0, 0},
        {"open of an open journal", 5, 257, true, QMV_OK, 0, 0},
        {"switch", 5, 265, true, QMV_OK, 0, 0},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(set(k.number, k.action, k.withAction), k.result) << k.what;
        EXPECT_EQ(eib().EIBRESP, k.resp) << k.what;
        EXPECT_EQ(eib().EIBRESP2, k.resp2) << k.what;
    }
    uint32_t a[3] = {};
    int64_t after = 0;
    ASSERT_EQ(inquire(5, a, &after), QMV_OK);
    EXPECT_EQ(a[0], 257u) << "open";
    EXPECT_EQ(a[1], 258u) << "switched to disk B";
    EXPECT_EQ(a[2], 260u);
    EXPECT_NE(RegJO_DeleteRun("05"), QMV_OK) << "an open journal stays defined";
    EXPECT_EQ(set(5, 19), QMV_OK);
    ASSERT_EQ(inquire(5, a, &after), QMV_OK);
    EXPECT_EQ(a[0], 19u);
    EXPECT_EQ(RegJO_DeleteRun("05"), QMV_OK) << "a closed one may go";
}

} // namespace regjo_ec_test
