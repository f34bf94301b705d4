// Condition, AID and abend lookups of the current level, as a table of cases over the level's settings, and
// the levels that LINK, XCTL and the end of a level make; in the host of a region, whose condition tables
// and pools are real.
#include "kon/ts/test/sched_region.h"
#include "tas/co/src/tasco_int.h"

#include <string>

namespace tasco_lookup_test {

int16_t *array(uint32_t pool, uint32_t entries) {
    auto *cells = static_cast<int16_t *>(tasco::takeCell(pool));
    for (uint32_t i = 0; i < entries; ++i)
        cells[i] = TASCO_NOT_SET;
    return cells;
}

std::string abendText() {
    char text[6] = {};
    SupER_AbToStr(text, TasTA_MyTCA()->Perm.AbendInfo.LatestAbend);
    return text;
}

struct Case {
    const char *what;
    int32_t kind;
    uint32_t value;
    uint32_t rc;
    int16_t branch;
    const char *abend; // recorded abend code, or null when none is expected
};

} // namespace tasco_lookup_test

using namespace tasco_lookup_test;
using namespace schedtest;

KOVATEST_CHILD(tasco_lookup_host) {
    RegRE_IEntry def = definition();
    KOVATEST_CHILD_CHECK(startRegion(def));
    TCA *tca = TasTA_MyTCA();
    void *eibBlock = nullptr;
    KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(sizeof(EIB), nullptr, 14, &eibBlock) == 0);
    std::memset(eibBlock, 0, sizeof(EIB));
    tca->Task.EIBPtr = static_cast<EIB *>(eibBlock);

    const uint16_t calls = tca->Task.CallCount; // the task's start may have asked for calls of its own
    TasCO_Initialise();
    TasCO_ActionTable *first = TasCO_GetActionTable();
    KOVATEST_CHILD_CHECK(first->PreviousLevel.get() == nullptr && tca->Task.CallCount == calls + 1);
    auto check = [&](const Case *cases, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const Case &c = cases[i];
            tca->Perm.AbendInfo.LatestAbend = 0;
            TasCO_Action handler{};
            const uint32_t rc = TasCO_Lookup(c.kind, c.value, &handler);
            const bool ok =
                rc == c.rc && handler.Kind == 0 && handler.Branch == c.branch &&
                (c.abend == nullptr ? tca->Perm.AbendInfo.LatestAbend == 0 : abendText() == c.abend);
            if (!ok)
                std::fprintf(stderr, "%s: rc %#x branch %d abend %s\n", c.what, rc, handler.Branch,
                             abendText().c_str());
            if (!ok) return false;
        }
        return true;
    };

    // A level that issued nothing: the region's defaults.
    const Case defaults[] = {
        {"NOTFND abends", TASCO_LOOKUP_CONDITION, 13, QMV_ABEND, 1, "AEIM"},
        {"ENQBUSY continues", TASCO_LOOKUP_CONDITION, 55, QMV_OK, 0, nullptr},
        {"INVREQ abends AEIP", TASCO_LOOKUP_CONDITION, 16, QMV_ABEND, 1, "AEIP"},
        {"USERIDERR has no code", TASCO_LOOKUP_CONDITION, 69, QMV_ABEND, 1, nullptr},
        {"out of range", TASCO_LOOKUP_CONDITION, 93, QMV_ABEND, 1, "APCT"},
        {"no AID array", TASCO_LOOKUP_AID, '3', QMV_OK, 0, nullptr},
        {"no abend exit", TASCO_LOOKUP_ABEND, 0, QMV_OK, 1, nullptr},
    };
    KOVATEST_CHILD_CHECK(check(defaults, std::size(defaults)));
    tca->Task.EIBPtr->EIBRESP2 = 200;
    const Case invreq200[] = {{"INVREQ 200 abends ADPL", TASCO_LOOKUP_CONDITION, 16, QMV_ABEND, 1, "ADPL"}};
    KOVATEST_CHILD_CHECK(check(invreq200, 1));
    tca->Task.EIBPtr->EIBRESP2 = 0;

    // HANDLE CONDITION ERROR(7) NOTFND-less, IGNORE for LENGERR, HANDLE AID PF3(9) ANYKEY(11), HANDLE ABEND
    // LABEL(5).
    int16_t *conditions = array(tasco::POOL_CONDITION, TASCO_CONDITIONS);
    conditions[1] = 7;
    conditions[22] = TASCO_NO_ACTION;
    conditions[14] = TASCO_DEFAULT; // HANDLE CONDITION DUPREC without a label
    first->ConditionLabels = conditions;
    int16_t *aids = array(tasco::POOL_AID, TASCO_AID_SLOTS);
    aids[8] = 9;  // PF3
    aids[1] = 11; // ANYKEY
    first->AIDLabels = aids;
    first->AbendActive = 1;
    first->AbendExit.Kind = 0;
    first->AbendExit.Branch = 5;
    const Case handled[] = {
        {"unset NOTFND takes ERROR", TASCO_LOOKUP_CONDITION, 13, QMV_OK, 7, nullptr},
        {"OVERFLOW keeps its default", TASCO_LOOKUP_CONDITION, 40, QMV_OK, 0, nullptr},
        {"ignored LENGERR", TASCO_LOOKUP_CONDITION, 22, QMV_OK, 0, nullptr},
        {"DUPREC without label abends to the exit", TASCO_LOOKUP_CONDITION, 14, QMV_ABEND, 5, "AEIN"},
        {"PF3", TASCO_LOOKUP_AID, '3', QMV_OK, 9, nullptr},
        {"PF4 through ANYKEY", TASCO_LOOKUP_AID, '4', QMV_OK, 11, nullptr},
        {"ENTER is not ANYKEY's", TASCO_LOOKUP_AID, 0x27, QMV_OK, 0, nullptr},
        {"no attention identifier", TASCO_LOOKUP_AID, 0x01, QMV_OK, 0, nullptr},
        {"abend exit label", TASCO_LOOKUP_ABEND, 0, QMV_OK, 5, nullptr},
    };
    KOVATEST_CHILD_CHECK(check(handled, std::size(handled)));
    KOVATEST_CHILD_CHECK(TasCO_ConditionState(13) == 0 && TasCO_ConditionState(22) == 1 &&
                         TasCO_ConditionState(1) == 2);

    // LINK: a new level has its own defaults; its end brings the linking level's choices back.
    TasCO_Initialise();
    KOVATEST_CHILD_CHECK(TasCO_GetActionTable()->PreviousLevel.get() == first);
    KOVATEST_CHILD_CHECK(check(defaults, 1));
    TasCO_Terminate();
    KOVATEST_CHILD_CHECK(TasCO_GetActionTable() == first && check(handled, 1));

    // XCTL: labels and a label exit go.
    KOVATEST_CHILD_CHECK(TasCO_Clear() == QMV_OK);
    KOVATEST_CHILD_CHECK(!first->ConditionLabels && !first->AIDLabels && first->AbendActive == 0);
    KOVATEST_CHILD_CHECK(check(defaults, std::size(defaults) - 1));

    // RESET without an exit: "APCT" once, and then only the abend.
    first->AbendActive = 1;
    TasCO_Action handler{};
    KOVATEST_CHILD_CHECK(TasCO_Lookup(TASCO_LOOKUP_ABEND, 0, &handler) == QMV_ABEND && abendText() == "APCT");
    KOVATEST_CHILD_CHECK(TasCO_Lookup(TASCO_LOOKUP_ABEND, 0, &handler) == QMV_ABEND);

    // Task end frees every table of the task.
    TasCO_Cleanup(0);
    KOVATEST_CHILD_CHECK(!tca->Task.CurrentActionTable);
    KOVATEST_CHILD_CHECK(kovatest::abends([] { TasCO_GetActionTable(); }));
    return 0;
}

TEST_F(RegionHostTest, LookupsFollowTheLevelsSettingsAndTheDefaults) {
    EXPECT_EQ(kovatest::runChild("tasco_lookup_host"), 0);
}

TEST(TasCOTables, PoolsAndAidSlots) {
    const std::pair<uint32_t, uint32_t> pools[] = {{1, 12}, {2, 12}, {5, 30}, {10, 60}, {50, 60}};
    for (auto [max, cells] : pools)
        EXPECT_EQ(TasCO_PoolCells(max), cells) << max;
    TasCO_Tables t;
    TasCO_BuildTables(&t);
    const std::pair<uint8_t, uint8_t> slots[] = {{0x00, 1}, {'1', 6},   {'9', 14}, {':', 15}, {'A', 18},
                                                 {'I', 26}, {0x27, 35}, {'Y', 0},  {'Z', 39}, {0xFF, 39}};
    for (auto [byte, slot] : slots)
        EXPECT_EQ(t.AIDIndex[byte], slot) << int(byte);
    EXPECT_EQ(t.DefaultAction[25], 0);
    EXPECT_STREQ(t.DefaultAbend[25], "A17G");
    EXPECT_EQ(t.DefaultAction[92], 1);
    EXPECT_STREQ(t.DefaultAbend[92], "A17T");
}
