// The trace test: which classes each level selects, the flags and the process type that switch it off, the
// selector that picks the active level table, and the hooks that make records only when the test selects
// them.
#include "inf/tr/test/inftr_fixture.h"

namespace {

using namespace tracetest;

// Checks the selection test and the hooks against the fixture's in-process master area. A test
// puts flags, a selector or levels into that area, then either asks InfTR_Selected directly or
// calls a hooked function and counts what reached the ring. The area is shared by the whole
// program, but SetUp clears both level tables, selects table 1 and empties the ring, so a test may
// leave its settings changed. Most false answers are paired with a true one under nearly the same
// settings, so that a trace that is simply off cannot pass.
class TraceSelection : public TraceTest {};

TEST_F(TraceSelection, EachLevelSelectsItsClasses) {
    struct Case {
        int8_t level;
        uint32_t cls;
        bool selected;
    };
    // The rows sit on both sides of each boundary: the event class is refused at level 2 and taken
    // at 3, entry is refused at 3 and taken at 4. The user and exec classes stay out even at level
    // 5, the highest.
    const Case cases[] = {
        {0, INFTR_CLASS_ERROR, false},
        {0, INFTR_CLASS_ENTRY, false},
        {1, INFTR_CLASS_ERROR, true},
        {1, INFTR_CLASS_EXCEPTION, true},
        {1, INFTR_CLASS_EVENT, false},
        {2, 4, true},
        {2, INFTR_CLASS_EVENT, false},
        {3, INFTR_CLASS_EVENT, true},
        {3, 2048, true},
        {3, INFTR_CLASS_ENTRY, false},
        {3, INFTR_CLASS_VOID_EXIT, false},
        {4, INFTR_CLASS_ENTRY, true},
        {4, INFTR_CLASS_ENTRY_FINE, true},
        {4, INFTR_CLASS_ERROR_EXIT, true},
        {4, INFTR_CLASS_TYPED_EXIT, true},
        {4, INFTR_CLASS_VOID_EXIT, true},
        {4, INFTR_CLASS_MID, false},
        {5, INFTR_CLASS_MID, true},
        {5, INFTR_CLASS_HEX, true},
        {5, INFTR_CLASS_ENTRY, true},
        {5, INFTR_CLASS_USER, false},
        {5, INFTR_CLASS_EXEC_ENTRY, false},
        {5, INFTR_CLASS_EXEC_EXIT, false},
        {6, INFTR_CLASS_ERROR, false}, // not a level: nothing
        {-1, INFTR_CLASS_ERROR, false},
    };
    for (const Case &c : cases) {
        setLevel(kComponent, c.level);
        // The level is an int8_t, which a stream would print as a character, hence the int().
        EXPECT_EQ(InfTR_Selected(kComponent, c.cls), c.selected)
            << "level " << int(c.level) << " class " << c.cls;
    }
}

TEST_F(TraceSelection, MasterAndSystemFlagsAndTheTracePointerGateEverything) {
    setLevel(kComponent, 5);
    // Shows that everything is on first; without this the refusals below would prove nothing.
    ASSERT_TRUE(InfTR_Selected(kComponent, INFTR_CLASS_ENTRY));
    master().TraceFlagMaster = 0;
    EXPECT_FALSE(InfTR_Selected(kComponent, INFTR_CLASS_ENTRY));
    master().TraceFlagMaster = 2; // only 1 means on
    EXPECT_FALSE(InfTR_Selected(kComponent, INFTR_CLASS_ENTRY));
    master().TraceFlagMaster = 1;
    master().TraceFlagSystem = 0;
    EXPECT_FALSE(InfTR_Selected(kComponent, INFTR_CLASS_ENTRY));
    master().TraceFlagSystem = 1;
    InfTR_MasterTraceArea *saved = InfTR_TracePtr;
    InfTR_TracePtr = nullptr;
    EXPECT_FALSE(InfTR_Selected(kComponent, INFTR_CLASS_ENTRY));
    // The pointer must be back before the next check, or that one would be refused for the null
    // pointer and not for the component number.
    InfTR_TracePtr = saved;
    EXPECT_FALSE(InfTR_Selected(INFTR_COMPONENTS, INFTR_CLASS_ENTRY)); // past the table
}

TEST_F(TraceSelection, ProcessTypeIndexSelectsTheColumnAndFifteenOrMoreTracesNothing) {
    // With level 5 in every valid column, a refusal below can only come from the range check on
    // the index.
    for (uint32_t type = 0; type < INFTR_PROCESS_TYPES; ++type)
        setLevel(kComponent, 5, type);
    // Column 15 would be the next component's column 0.
    setLevel(kComponent + 1, 5, 0);
    // With 15 columns, component 99 and index 15 give cell 99 * 15 + 15 = 1500, which is 100 * 15
    // + 0. That cell was just set to 5, so a missing range check would select the class.
    for (uint32_t index : {15u, 16u, 0xFFFFFFFFu}) {
        InfTR_CachePtr->ProcessTypeIndex = index;
        EXPECT_FALSE(InfTR_Selected(kComponent, INFTR_CLASS_ENTRY)) << index;
    }
    InfTR_CachePtr->ProcessTypeIndex = 14;
    EXPECT_TRUE(InfTR_Selected(kComponent, INFTR_CLASS_ENTRY));
    setLevel(kComponent, 0, 14);
    EXPECT_FALSE(InfTR_Selected(kComponent, INFTR_CLASS_ENTRY));
}

TEST_F(TraceSelection, SelectorOneReadsTableOneAndAnyOtherValueTableTwo) {
    InfTR_MasterTraceArea &m = master();
    // Both tables are written directly because setLevel reaches only the active one.
    m.LevelTable1[kComponent * INFTR_PROCESS_TYPES + kProcessType] = 4;
    m.LevelTable2[kComponent * INFTR_PROCESS_TYPES + kProcessType] = 0;
    for (uint32_t selector : {1u, 2u, 0u, 7u}) {
        m.Selector = selector;
        EXPECT_EQ(InfTR_Selected(kComponent, INFTR_CLASS_ENTRY), selector == 1) << selector;
    }
}

TEST_F(TraceSelection, ASpecificationUpdateTakesEffectAtTheNextTest) {
    InfTR_MasterTraceArea &m = master();
    std::strcpy(m.TraceSystemSpec, "PROC=AS,ALL=3");
    // The result is the selector after the update. SetUp left it at 1, so this build goes to table
    // 2, and the empty setting further down goes back to table 1.
    EXPECT_EQ(InfTR_UpdateTraceSpecTable(&m), 2u);
    EXPECT_TRUE(InfTR_Selected(kComponent, INFTR_CLASS_EVENT));
    EXPECT_FALSE(InfTR_Selected(kComponent, INFTR_CLASS_ENTRY));
    InfTR_CachePtr->ProcessTypeIndex = 0; // PROC=AS left the main process's column alone
    EXPECT_FALSE(InfTR_Selected(kComponent, INFTR_CLASS_EVENT));
    InfTR_CachePtr->ProcessTypeIndex = kProcessType;
    std::strcpy(m.TraceSystemSpec, "");
    EXPECT_EQ(InfTR_UpdateTraceSpecTable(&m), 1u);
    EXPECT_FALSE(InfTR_Selected(kComponent, INFTR_CLASS_EVENT));
}

int argumentsEvaluated = 0;
// Returns the number of calls so far, so the entry text itself shows how often the argument was
// evaluated.
int countedArgument() {
    return ++argumentsEvaluated;
}

// The return code must come back unchanged whether or not the hooks trace; being nonzero, it makes
// the exit record an error exit.
uint32_t tracedFunction(int value) {
    INFTR_ENTRY(kComponent, "(%d, %d)", value, countedArgument());
    INFTR_RETURN_RC(0x1CA00005u);
}

TEST_F(TraceSelection, HooksWriteRecordsOnlyWhenSelectedAndEvaluateArgumentsOnlyThen) {
    // Level 3 is the highest that leaves out both entry and exit records.
    setLevel(kComponent, 3);
    argumentsEvaluated = 0;
    EXPECT_EQ(tracedFunction(1), 0x1CA00005u);
    EXPECT_EQ(argumentsEvaluated, 0);
    EXPECT_TRUE(ringRecords().empty());

    setLevel(kComponent, 4);
    EXPECT_EQ(tracedFunction(2), 0x1CA00005u);
    EXPECT_EQ(argumentsEvaluated, 1);
    const std::vector<Record> records = ringRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].header.Class, INFTR_CLASS_ENTRY);
    // The 1 is the evaluation count: the call at level 3 did not raise it.
    EXPECT_EQ(text(records[0].data, 33, 6), "(2, 1)");
    EXPECT_EQ(text(records[0].data, 1, 14), "tracedFunction");
    EXPECT_EQ(records[1].header.Class, INFTR_CLASS_ERROR_EXIT);
    // The A of 0x1CA00005 fills bits 20 to 23 and its lowest bit is 0, so bits 0 to 20 hold just
    // 5.
    EXPECT_EQ(word(records[1].data, 36), 5u); // the code's low 21 bits
}

TEST_F(TraceSelection, HooksFollowSettingsChangedThroughOptions) {
    InfTR_MasterTraceArea &m = master();
    // The steps build on each other: what a step doesn't name stays as it was. The fifth turns the
    // master flag on again but makes no record because level 3 has no entry or exit class; the
    // sixth sets only the main process's column, which leaves this process at 0.
    const struct {
        const char *options;
        size_t records; // from one call of tracedFunction
    } steps[] = {
        {"-t PROC=AS,ALL=4", 2},
        {"-S OFF", 0},
        {"-S ON", 2},
        {"-M OFF", 0},
        {"-M ON -t PROC=AS,ALL=3", 0},
        {"-t PROC=KOVA,ALL=4", 0},
        {"-t PROC=AS,ALL=5", 2},
    };
    for (const auto &step : steps) {
        InfTR_UpdateMasterTrace(&m, step.options, 0);
        resetRing(); // the update traces itself under ALL
        tracedFunction(0);
        EXPECT_EQ(ringRecords().size(), step.records) << step.options;
    }
}

TEST_F(TraceSelection, BuildersMakeNothingWhileRecordsWouldGoNowhere) {
    setLevel(kComponent, 5);
    // SetUp switched the auxiliary and user flags off, so the ring was the last destination. The
    // level still selects the classes.
    master().TraceFlagBuffer = 0;
    EXPECT_EQ(InfTR_EntryArgs("(void)"), nullptr);
    InfTR_TraceEvent(kComponent, 1, 0, nullptr);
    InfTR_TraceVoidExit(kComponent, "f", 0);
    master().TraceFlagBuffer = 1;
    EXPECT_TRUE(ringRecords().empty());
}

} // namespace
