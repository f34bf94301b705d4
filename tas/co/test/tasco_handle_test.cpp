// HANDLE ABEND, HANDLE and IGNORE CONDITION, HANDLE AID, PUSH and POP HANDLE through the dispatcher's
// function table, as tables of cases over one level's settings; in the host of a region, whose condition
// tables, pools and program definitions are real.
#include "kon/ts/test/sched_region.h"
#include "pin/ca/pinca.h"
#include "reg/pr/regpr.h"
#include "tas/co/src/tasco_int.h"

#include <string>

namespace tasco_handle_test {

enum : uint32_t { OPT_PROGRAM = 1, OPT_CANCEL = 2, OPT_RESET = 4, OPT_LABEL = 8 };

void defineProgram(const char *name, uint32_t type, uint32_t status, const char *sysId = "") {
    RegPR_IEntry e;
    std::memset(static_cast<void *>(&e), 0, sizeof e);
    e.ProgType = type;
    e.EnableStatus = status;
    std::memcpy(e.RemoteSysId, sysId, strnlen(sysId, 4));
    if (RegDC_InsertRun(REGDC_CLASS_PR, name, &e) != QMV_OK) std::abort();
}

RegPR_IEntry *entryOf(const char *name) {
    void *pinned = nullptr;
    RegDC_GetPtrRun(REGDC_CLASS_PR, name, &pinned, REGDC_DELTAMODE_CANCEL);
    RegDC_DeltaIEntry(REGDC_CLASS_PR, pinned, nullptr, REGDC_DELTAMODE_QUICK);
    return static_cast<RegPR_IEntry *>(pinned);
}

uint32_t uses(const char *name) {
    return entryOf(name)->Header.RecordUseCount;
}

uint32_t run(uint32_t function, PincaOptions &o) {
    o.Function = function;
    TasTA_MyTCA()->Task.EIBPtr->EIBRESP = 0;
    return PinCA_APIfn(function)(&o);
}

uint32_t handleAbend(uint32_t mask, const char *program = "", int16_t label = 0) {
    PincaOptions o{};
    o.OpMask = mask;
    std::memcpy(o.Values.PROGRAM.Str, program, strnlen(program, 8));
    o.Values.LABEL.Half = label;
    return run(KOVA_FN_HANDLE_ABEND, o);
}

// A list command: {code, label} items, -1 for no label.
uint32_t list(uint32_t function, std::initializer_list<std::pair<uint32_t, int16_t>> items) {
    PincaOptions o{};
    for (auto [code, label] : items) {
        o.ArgList[o.ListCount].Number = code;
        o.ArgList[o.ListCount].Value = label;
        ++o.ListCount;
    }
    return run(function, o);
}

uint32_t noOptions(uint32_t function) {
    PincaOptions o{};
    return run(function, o);
}

int16_t conditionBranch(uint32_t condition, uint32_t *rc = nullptr) {
    TasCO_Action a{};
    TasTA_MyTCA()->Perm.AbendInfo.LatestAbend = 0;
    const uint32_t r = TasCO_Lookup(TASCO_LOOKUP_CONDITION, condition, &a);
    if (rc != nullptr) *rc = r;
    return a.Branch;
}

int16_t aidBranch(uint8_t aid) {
    TasCO_Action a{};
    TasCO_Lookup(TASCO_LOOKUP_AID, aid, &a);
    return a.Branch;
}

uint32_t resp() {
    return TasTA_MyTCA()->Task.EIBPtr->EIBRESP;
}

} // namespace tasco_handle_test

using namespace tasco_handle_test;
using namespace schedtest;

KOVATEST_CHILD(tasco_handle_abend_host) {
    KOVATEST_CHILD_CHECK(startRegion(definition()));
    void *eib = nullptr;
    KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(sizeof(EIB), nullptr, 14, &eib) == 0);
    std::memset(eib, 0, sizeof(EIB));
    TasTA_MyTCA()->Task.EIBPtr = static_cast<EIB *>(eib);
    defineProgram("PEXIT", TASPR_PROGTYPE_PROGRAM, TASPR_ENABLED);
    defineProgram("PEXIT2", TASPR_PROGTYPE_PROGRAM, TASPR_ENABLED);
    defineProgram("PMAP", 0x9B, TASPR_ENABLED);
    defineProgram("PDIS", TASPR_PROGTYPE_PROGRAM, 0x18);
    defineProgram("PREM", TASPR_PROGTYPE_PROGRAM, TASPR_ENABLED, "SYS2");
    TasCO_Initialise();
    TasCO_ActionTable *t = TasCO_GetActionTable();

    struct Case {
        const char *what;
        uint32_t mask;
        const char *program;
        int16_t label;
        uint32_t rc, resp;
        int32_t kind; // expected exit afterwards
        const char *exitProgram;
        int16_t exitLabel;
        uint32_t active;
        uint32_t pexitUses, pexit2Uses;
    };
    const Case cases[] = {
        {"LABEL wins over PROGRAM", OPT_LABEL | OPT_PROGRAM, "PEXIT", 5, QMV_OK, 0, 0, "", 5, 1, 0, 0},
        {"PROGRAM takes a use", OPT_PROGRAM, "PEXIT", 0, QMV_OK, 0, 1, "PEXIT", 0, 1, 1, 0},
        {"a second PROGRAM ends the first use", OPT_PROGRAM, "PEXIT2", 0, QMV_OK, 0, 1, "PEXIT2", 0, 1, 0, 1},
        {"map set", OPT_PROGRAM, "PMAP", 0, QMV_CONDITION, 27, 1, "PEXIT2", 0, 1, 0, 1},
        {"disabled", OPT_PROGRAM, "PDIS", 0, QMV_CONDITION, 27, 1, "PEXIT2", 0, 1, 0, 1},
        {"remote", OPT_PROGRAM, "PREM", 0, QMV_CONDITION, 27, 1, "PEXIT2", 0, 1, 0, 1},
        {"not defined", OPT_PROGRAM, "NOSUCH", 0, QMV_CONDITION, 27, 1, "PEXIT2", 0, 1, 0, 1},
        {"empty name", OPT_PROGRAM, "", 0, QMV_CONDITION, 27, 1, "PEXIT2", 0, 1, 0, 1},
        {"no options cancel", 0, "", 0, QMV_OK, 0, 1, "PEXIT2", 0, 0, 0, 1},
        {"RESET restores", OPT_RESET, "", 0, QMV_OK, 0, 1, "PEXIT2", 0, 1, 0, 1},
        {"RESET twice", OPT_RESET, "", 0, QMV_OK, 0, 1, "PEXIT2", 0, 1, 0, 1},
        {"CANCEL", OPT_CANCEL, "", 0, QMV_OK, 0, 1, "PEXIT2", 0, 0, 0, 1},
        {"LABEL ends the program use", OPT_LABEL, "", 9, QMV_OK, 0, 0, "", 9, 1, 0, 0},
    };
    for (const Case &c : cases) {
        const uint32_t rc = handleAbend(c.mask, c.program, c.label);
        bool ok = rc == c.rc && resp() == c.resp && t->AbendActive == c.active &&
                  t->AbendExit.Kind == c.kind && uses("PEXIT") == c.pexitUses &&
                  uses("PEXIT2") == c.pexit2Uses;
        ok = ok && (c.kind == 1 ? std::string(t->AbendExit.Program) == c.exitProgram
                                : t->AbendExit.Branch == c.exitLabel && !t->AbendProgramUse);
        ok = ok && entryOf("PMAP")->Header.HoldingThread == 0;
        if (!ok)
            std::fprintf(stderr, "%s: rc %#x resp %u active %u kind %d uses %u %u\n", c.what, rc, resp(),
                         t->AbendActive, t->AbendExit.Kind, uses("PEXIT"), uses("PEXIT2"));
        KOVATEST_CHILD_CHECK(ok);
    }

    // What the dispatcher sees: the active exit, nothing once cancelled.
    TasCO_Action a{};
    KOVATEST_CHILD_CHECK(TasCO_Lookup(TASCO_LOOKUP_ABEND, 0, &a) == QMV_OK && a.Kind == 0 && a.Branch == 9);
    KOVATEST_CHILD_CHECK(TasCO_IHandleAbend(TASCO_HANDLEABEND_CANCEL, nullptr) == QMV_OK);
    KOVATEST_CHILD_CHECK(TasCO_Lookup(TASCO_LOOKUP_ABEND, 0, &a) == QMV_OK && a.Branch == TASCO_DEFAULT);
    KOVATEST_CHILD_CHECK(kovatest::abends([] { TasCO_IHandleAbend(3, nullptr); }));

    // A program exit's use ends with its level.
    KOVATEST_CHILD_CHECK(handleAbend(OPT_PROGRAM, "PEXIT") == QMV_OK && uses("PEXIT") == 1);
    TasCO_Cleanup(0);
    KOVATEST_CHILD_CHECK(uses("PEXIT") == 0);
    return 0;
}

TEST_F(RegionHostTest, HandleAbendSetsCancelsAndResetsTheLevelsExit) {
    EXPECT_EQ(kovatest::runChild("tasco_handle_abend_host"), 0);
}

KOVATEST_CHILD(tasco_handle_condition_host) {
    KOVATEST_CHILD_CHECK(startRegion(definition()));
    void *eib = nullptr;
    KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(sizeof(EIB), nullptr, 14, &eib) == 0);
    std::memset(eib, 0, sizeof(EIB));
    TasTA_MyTCA()->Task.EIBPtr = static_cast<EIB *>(eib);
    TasCO_Initialise();
    enum : uint32_t { ERROR = 1, NOTFND = 13, LENGERR = 22, OVERFLOW = 40 };

    // HANDLE CONDITION: labels, defaults for items without one, the last mention of a condition wins, and
    // numbers without an entry are skipped.
    KOVATEST_CHILD_CHECK(list(KOVA_FN_HANDLE_CONDITION, {{NOTFND, 4}, {0, 3}, {93, 3}, {ERROR, 7}}) ==
                         QMV_OK);
    KOVATEST_CHILD_CHECK(conditionBranch(NOTFND) == 4 && conditionBranch(14) == 7);
    uint32_t rc = 0;
    KOVATEST_CHILD_CHECK(list(KOVA_FN_HANDLE_CONDITION, {{NOTFND, -1}, {OVERFLOW, 2}, {OVERFLOW, -1}}) == 0);
    KOVATEST_CHILD_CHECK(conditionBranch(NOTFND, &rc) == TASCO_DEFAULT && rc == QMV_ABEND); // not ERROR
    KOVATEST_CHILD_CHECK(conditionBranch(OVERFLOW, &rc) == TASCO_NO_ACTION && rc == QMV_OK);
    // IGNORE and HANDLE: the later command wins.
    KOVATEST_CHILD_CHECK(list(KOVA_FN_IGNORE_CONDITION, {{LENGERR, 8}, {99, -1}}) == QMV_OK);
    KOVATEST_CHILD_CHECK(conditionBranch(LENGERR, &rc) == TASCO_NO_ACTION && rc == QMV_OK);
    KOVATEST_CHILD_CHECK(list(KOVA_FN_HANDLE_CONDITION, {{LENGERR, 3}}) == QMV_OK &&
                         conditionBranch(LENGERR) == 3);
    KOVATEST_CHILD_CHECK(list(KOVA_FN_IGNORE_CONDITION, {{LENGERR, -1}}) == QMV_OK &&
                         conditionBranch(LENGERR) == TASCO_NO_ACTION);

    // HANDLE AID: a key without a label gets no action and no ANYKEY fallback.
    KOVATEST_CHILD_CHECK(list(KOVA_FN_HANDLE_AID, {{'3', -1}, {0x00, 11}, {0x01, 5}}) == QMV_OK);
    KOVATEST_CHILD_CHECK(aidBranch('3') == 0 && aidBranch('4') == 11 && aidBranch(0x01) == 0);

    // PUSH hides the level's choices until POP; a second POP has nothing to pop.
    TasCO_ActionTable *bottom = TasCO_GetActionTable();
    KOVATEST_CHILD_CHECK(list(KOVA_FN_HANDLE_CONDITION, {{NOTFND, 4}}) == QMV_OK);
    KOVATEST_CHILD_CHECK(noOptions(KOVA_FN_PUSH_HANDLE) == QMV_OK);
    KOVATEST_CHILD_CHECK(TasCO_GetActionTable() != bottom && TasCO_GetActionTable()->Pushed.get() == bottom);
    KOVATEST_CHILD_CHECK(conditionBranch(NOTFND, &rc) == TASCO_DEFAULT && rc == QMV_ABEND &&
                         aidBranch('4') == 0);
    KOVATEST_CHILD_CHECK(list(KOVA_FN_HANDLE_CONDITION, {{NOTFND, 6}}) == QMV_OK &&
                         conditionBranch(NOTFND) == 6);
    // A LINKed level inside the pushed table, and its end, leave the stack as it was.
    TasCO_ActionTable *pushed = TasCO_GetActionTable();
    TasCO_Initialise();
    KOVATEST_CHILD_CHECK(noOptions(KOVA_FN_PUSH_HANDLE) == QMV_OK);
    KOVATEST_CHILD_CHECK(noOptions(KOVA_FN_POP_HANDLE) == QMV_OK);
    KOVATEST_CHILD_CHECK(noOptions(KOVA_FN_POP_HANDLE) == QMV_CONDITION &&
                         resp() == 16); // not into the caller
    TasCO_Terminate();
    KOVATEST_CHILD_CHECK(TasCO_GetActionTable() == pushed);
    KOVATEST_CHILD_CHECK(noOptions(KOVA_FN_POP_HANDLE) == QMV_OK && TasCO_GetActionTable() == bottom);
    KOVATEST_CHILD_CHECK(conditionBranch(NOTFND) == 4 && aidBranch('4') == 11);
    KOVATEST_CHILD_CHECK(noOptions(KOVA_FN_POP_HANDLE) == QMV_CONDITION && resp() == 16);
    KOVATEST_CHILD_CHECK(TasCO_GetActionTable() == bottom && conditionBranch(NOTFND) == 4);
    TasCO_Cleanup(0);
    return 0;
}

TEST_F(RegionHostTest, HandleIgnoreAidAndPushPopChangeTheCurrentTable) {
    EXPECT_EQ(kovatest::runChild("tasco_handle_condition_host"), 0);
}

// A level started deferred has no table until it changes a choice: it makes the template's choices, not
// the level's below; the first change, or a level started above it, makes its table, linked to the level
// below; its end, with or without a table, makes the level below current again as it was; the task-end
// clean-up frees what is there.
KOVATEST_CHILD(tasco_deferred_level_host) {
    using tasco::currentWord, tasco::deferred, tasco::tableOf;
    KOVATEST_CHILD_CHECK(startRegion(definition()));
    void *eib = nullptr;
    KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(sizeof(EIB), nullptr, 14, &eib) == 0);
    std::memset(eib, 0, sizeof(EIB));
    TasTA_MyTCA()->Task.EIBPtr = static_cast<EIB *>(eib);
    enum : uint32_t { NOTFND = 13 };
    TasCO_Initialise();
    KOVATEST_CHILD_CHECK(list(KOVA_FN_HANDLE_CONDITION, {{NOTFND, 4}}) == QMV_OK);
    KOVATEST_CHILD_CHECK(list(KOVA_FN_HANDLE_AID, {{'4', 11}}) == QMV_OK);
    TasCO_ActionTable *bottom = TasCO_GetActionTable();
    uint32_t rc = 0;

    TasCO_InitialiseDeferred();
    KOVATEST_CHILD_CHECK(deferred(currentWord()) && tableOf(currentWord()) == bottom);
    KOVATEST_CHILD_CHECK(conditionBranch(NOTFND, &rc) == TASCO_DEFAULT && rc == QMV_ABEND &&
                         aidBranch('4') == 0);
    TasCO_Terminate();
    KOVATEST_CHILD_CHECK(currentWord() == RegionWord(bottom) && conditionBranch(NOTFND) == 4);

    // A level above a deferred one: the deferred level gets its table first.
    TasCO_InitialiseDeferred();
    TasCO_InitialiseDeferred();
    TasCO_ActionTable *middle = tableOf(currentWord());
    KOVATEST_CHILD_CHECK(deferred(currentWord()) && middle != bottom &&
                         middle->PreviousLevel.get() == bottom);
    KOVATEST_CHILD_CHECK(list(KOVA_FN_HANDLE_CONDITION, {{NOTFND, 6}}) == QMV_OK);
    KOVATEST_CHILD_CHECK(!deferred(currentWord()) && TasCO_GetActionTable()->PreviousLevel.get() == middle);
    KOVATEST_CHILD_CHECK(conditionBranch(NOTFND) == 6);
    TasCO_Terminate();
    KOVATEST_CHILD_CHECK(TasCO_GetActionTable() == middle && conditionBranch(NOTFND) == TASCO_DEFAULT);
    TasCO_Terminate();
    KOVATEST_CHILD_CHECK(TasCO_GetActionTable() == bottom && conditionBranch(NOTFND) == 4 &&
                         aidBranch('4') == 11);

    // PUSH and POP in a deferred level stay inside it.
    TasCO_InitialiseDeferred();
    KOVATEST_CHILD_CHECK(noOptions(KOVA_FN_PUSH_HANDLE) == QMV_OK);
    KOVATEST_CHILD_CHECK(noOptions(KOVA_FN_POP_HANDLE) == QMV_OK);
    KOVATEST_CHILD_CHECK(noOptions(KOVA_FN_POP_HANDLE) == QMV_CONDITION && resp() == 16);
    TasCO_Terminate();
    KOVATEST_CHILD_CHECK(TasCO_GetActionTable() == bottom && conditionBranch(NOTFND) == 4);

    // The task ends inside a deferred level.
    TasCO_InitialiseDeferred();
    TasCO_Cleanup(0);
    KOVATEST_CHILD_CHECK(!TasTA_MyTCA()->Task.CurrentActionTable);
    return 0;
}

TEST_F(RegionHostTest, ADeferredLevelMakesTheTemplatesChoicesUntilItChangesOne) {
    EXPECT_EQ(kovatest::runChild("tasco_deferred_level_host"), 0);
}
