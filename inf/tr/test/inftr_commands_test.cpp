// Trace commands: each handler by its function code, the flags its SET paths change, the values its INQUIRE
// paths report, and the INVREQ conditions with their EIBRESP2 in the task's EIB. TRACE with SYSTEM, EI or
// USER ends by saving the dump counter, which halts the region while the restart file cannot be written:
// those cases run in a child and read the flags back from a master area the child shares.
#include "inf/tr/inftr_commands.h"
#include "pin/ca/kova_api.h"

#include "base/procwords.h"
#include "inf/tr/test/inftr_fixture.h"
#include "tas/ta/tasta_tca.h"

#include <memory>
#include <sys/mman.h>

namespace {

using namespace tracetest;

// A snapshot of the six trace switches of a master area, in the order every table row below uses:
// master, system, aux, buffer, user, exec. So {0, 0, 1, 0, 0, 0} means only aux is on.
struct Flags {
    uint32_t master, system, aux, buffer, user, exec;
    // Comparing all six members at once means a row fails when a command changes a flag it should
    // leave alone, not just when it misses its own.
    bool operator==(const Flags &) const = default;
};

// GoogleTest prints both sides of a failed EXPECT_EQ through this operator; kOff comes out as "M0
// S0 A0 B0 U0 E0" instead of a byte dump.
std::ostream &operator<<(std::ostream &out, const Flags &f) {
    return out << "M" << f.master << " S" << f.system << " A" << f.aux << " B" << f.buffer << " U" << f.user
               << " E" << f.exec;
}

// The braces fill Flags by position, so this order must follow the declaration of the struct. A
// swapped pair would still compile and compare the wrong switches.
Flags flagsOf(const InfTR_MasterTraceArea *m) {
    return {m->TraceFlagMaster, m->TraceFlagSystem, m->TraceFlagAux,
            m->TraceFlagBuffer, m->TraceFlagUser,   m->TraceFlagExec};
}

// Writes all six switches and nothing else in the area, so a table row starts from exactly its own
// flags whatever the row before it left behind.
void setFlags(InfTR_MasterTraceArea *m, const Flags &f) {
    m->TraceFlagMaster = f.master;
    m->TraceFlagSystem = f.system;
    m->TraceFlagAux = f.aux;
    m->TraceFlagBuffer = f.buffer;
    m->TraceFlagUser = f.user;
    m->TraceFlagExec = f.exec;
}

using Pairs = std::vector<InfTR_AttributePair>;

// The commands act on a master area that a child of this process shares, and report to an EIB below 4 GiB
// (the task's EIB is named by a 32-bit field).
class TraceCommand : public TraceTest {
  protected:
    void SetUp() override {
        // The base fixture has to come first: the master area it prepares is copied into the
        // shared mapping further down.
        TraceTest::SetUp();
        // MAP_SHARED is what lets flag changes made by a forked child be seen here. With a private
        // mapping the child would write to its own copy and the parent would still read the old
        // flags.
        void *shared = mmap(nullptr, sizeof(InfTR_MasterTraceArea), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        // MAP_32BIT places the page in the low 2 GiB of the address space, so its address survives
        // being held in 32 bits. An ordinary heap block could lie above that and lose its upper
        // half.
        void *low =
            mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        ASSERT_NE(shared, MAP_FAILED);
        ASSERT_NE(low, MAP_FAILED);
        shared_ = static_cast<InfTR_MasterTraceArea *>(shared);
        *shared_ = master();
        // From here on the trace code works on the shared copy, so settings made by these tests
        // don't reach the fixture's own master area.
        InfTR_TracePtr = shared_;
        eib_ = static_cast<EIB *>(low);
        tca_ = std::make_unique<TCA>();
        tca_->Task.EIBPtr = eib_;
        // The task is published only once its EIB pointer is set, so a handler that goes through
        // the TCA finds a usable EIB.
        TasTA_TheTCA = tca_.get();
    }
    // Both globals are turned away from this fixture's storage before the mappings go, and the
    // base TearDown runs last, with the trace pointer back on its own master area.
    void TearDown() override {
        TasTA_TheTCA = nullptr;
        InfTR_TracePtr = &master();
        munmap(shared_, sizeof *shared_);
        munmap(eib_, 4096);
        TraceTest::TearDown();
    }
    // Runs one command as a caller would: looks up the handler by function code and hands it
    // option bits and attribute pairs. The return value is the handler's; the condition is left in
    // eib_ for the caller to check.
    uint32_t run(uint32_t fn, uint32_t bits, const Pairs &pairs) {
        // Both response fields are cleared for each call, so a condition raised by an earlier row
        // can't pass for one raised by this row.
        eib_->EIBRESP = eib_->EIBRESP2 = 0;
        // The options only point into the caller's vector, which must therefore outlive the
        // handler call. An empty vector gives a count of 0.
        const InfTR_CommandOptions options = {bits, uint32_t(pairs.size()), pairs.data()};
        InfTR_CommandHandler handler = InfTR_FindCommandHandler(fn);
        EXPECT_NE(handler, nullptr) << fn;
        // A missing handler has already failed the expectation; returning ~0u lets the test go on
        // to its next row instead of calling through a null pointer.
        return handler != nullptr ? handler(&options) : ~0u;
    }
    InfTR_MasterTraceArea *shared_ = nullptr;
    EIB *eib_ = nullptr;
    std::unique_ptr<TCA> tca_;
};

// The two usual starting points: from kOff a row shows which flags a command turns on, from kAllOn
// which ones it turns off.
constexpr Flags kOff = {0, 0, 0, 0, 0, 0};
constexpr Flags kAllOn = {1, 1, 1, 1, 1, 1};

TEST_F(TraceCommand, SetPathsChangeTheirFlagsAndRaiseInvreqForBadValues) {
    constexpr uint32_t ON = INFTR_ATTR_ONSTATUS;
    struct Case {
        const char *what;
        uint32_t fn, bits;
        Pairs pairs;
        // The flags are checked for failing rows too, so "after" also records what a rejected
        // command has already changed.
        Flags before, after;
        uint32_t resp2; // 0: QMV_OK
    } const cases[] = {
        {"TRACE ON alone", KOVA_FN_TRACE, INFTR_TRACE_ON, {}, {0, 0, 1, 0, 0, 0}, {1, 0, 1, 0, 0, 0}, 0},
        {"TRACE OFF alone", KOVA_FN_TRACE, INFTR_TRACE_OFF, {}, kAllOn, {0, 1, 1, 1, 1, 1}, 0},
        {"TRACE without options", KOVA_FN_TRACE, 0, {}, kAllOn, {0, 1, 1, 1, 1, 1}, 0},
        {"SET TRACE on", KOVA_FN_SET_TRACE, 0, {{ON, 201, nullptr}}, kOff, {1, 0, 0, 0, 0, 0}, 0},
        {"SET TRACE off", KOVA_FN_SET_TRACE, 0, {{ON, 200, nullptr}}, kAllOn, {0, 1, 1, 1, 1, 1}, 0},
        {"SET TRACE other attributes", KOVA_FN_SET_TRACE, 0, {{27, 5, nullptr}}, kOff, kOff, 0},
        // Stops at the first bad pair; what came before stays.
        {"SET TRACE 201 then 7",
         KOVA_FN_SET_TRACE,
         0,
         {{ON, 201, nullptr}, {ON, 7, nullptr}},
         kOff,
         {1, 0, 0, 0, 0, 0},
         1},
        {"SET TRACE 7 then 201", KOVA_FN_SET_TRACE, 0, {{ON, 7, nullptr}, {ON, 201, nullptr}}, kOff, kOff, 1},
        {"SET AUXTRACE on", KOVA_FN_SET_AUXTRACE, 0, {{ON, 201, nullptr}}, kOff, {0, 0, 1, 0, 0, 0}, 0},
        {"SET AUXTRACE off", KOVA_FN_SET_AUXTRACE, 0, {{ON, 200, nullptr}}, kAllOn, {1, 1, 0, 1, 1, 1}, 0},
        {"SET AUXTRACE switch", KOVA_FN_SET_AUXTRACE, 0, {{INFTR_ATTR_SWITCH, 0, nullptr}}, kOff, kOff, 0},
        {"SET AUXTRACE bad", KOVA_FN_SET_AUXTRACE, 0, {{ON, 202, nullptr}}, kOff, kOff, 1},
        {"TRACEDEST AUXSTART", KOVA_FN_SET_TRACEDEST, 0, {{592, 0, nullptr}}, kOff, {0, 0, 1, 0, 0, 0}, 0},
        {"TRACEDEST AUXSTOP", KOVA_FN_SET_TRACEDEST, 0, {{594, 0, nullptr}}, kAllOn, {1, 1, 0, 1, 1, 1}, 0},
        {"TRACEDEST AUXSTATUS start",
         KOVA_FN_SET_TRACEDEST,
         0,
         {{593, 312, nullptr}},
         kOff,
         {0, 0, 1, 0, 0, 0},
         0},
        {"TRACEDEST AUXSTATUS stop",
         KOVA_FN_SET_TRACEDEST,
         0,
         {{593, 314, nullptr}},
         kAllOn,
         {1, 1, 0, 1, 1, 1},
         0},
        {"TRACEDEST AUXSTATUS no change", KOVA_FN_SET_TRACEDEST, 0, {{593, 1, nullptr}}, kOff, kOff, 0},
        {"TRACEDEST AUXSTATUS bad", KOVA_FN_SET_TRACEDEST, 0, {{593, 315, nullptr}}, kOff, kOff, 3},
        {"TRACEDEST AUXPAUSE, aux off", KOVA_FN_SET_TRACEDEST, 0, {{591, 0, nullptr}}, kOff, kOff, 6},
        {"TRACEDEST AUXPAUSE, aux on", KOVA_FN_SET_TRACEDEST, 0, {{591, 0, nullptr}}, kAllOn, kAllOn, 0},
        {"TRACEDEST AUXSTATUS pause, aux off",
         KOVA_FN_SET_TRACEDEST,
         0,
         {{593, 313, nullptr}},
         kOff,
         kOff,
         6},
        {"TRACEDEST INTSTART", KOVA_FN_SET_TRACEDEST, 0, {{675, 0, nullptr}}, kOff, {0, 0, 0, 1, 0, 0}, 0},
        {"TRACEDEST INTSTOP", KOVA_FN_SET_TRACEDEST, 0, {{677, 0, nullptr}}, kAllOn, {1, 1, 1, 0, 1, 1}, 0},
        {"TRACEDEST INTSTATUS start",
         KOVA_FN_SET_TRACEDEST,
         0,
         {{676, 310, nullptr}},
         kOff,
         {0, 0, 0, 1, 0, 0},
         0},
        {"TRACEDEST INTSTATUS stop",
         KOVA_FN_SET_TRACEDEST,
         0,
         {{676, 311, nullptr}},
         kAllOn,
         {1, 1, 1, 0, 1, 1},
         0},
        {"TRACEDEST INTSTATUS bad", KOVA_FN_SET_TRACEDEST, 0, {{676, 312, nullptr}}, kOff, kOff, 1},
        {"TRACEDEST GTFSTATUS",
         KOVA_FN_SET_TRACEDEST,
         0,
         {{669, 317, nullptr}, {669, 318, nullptr}},
         kOff,
         kOff,
         0},
        {"TRACEDEST GTFSTATUS bad", KOVA_FN_SET_TRACEDEST, 0, {{669, 2, nullptr}}, kOff, kOff, 5},
        {"TRACEDEST SWITCHACTION", KOVA_FN_SET_TRACEDEST, 0, {{796, 1, nullptr}}, kOff, kOff, 0},
        {"TRACEDEST SWITCHACTION bad", KOVA_FN_SET_TRACEDEST, 0, {{796, 2, nullptr}}, kOff, kOff, 11},
        {"TRACEDEST others", KOVA_FN_SET_TRACEDEST, 0, {{799, 9, nullptr}, {802, 9, nullptr}}, kOff, kOff, 0},
        // Every valid pair applies; the last bad one is reported.
        {"TRACEDEST mixed",
         KOVA_FN_SET_TRACEDEST,
         0,
         {{669, 2, nullptr}, {675, 0, nullptr}, {796, 3, nullptr}, {592, 0, nullptr}},
         kOff,
         {0, 0, 1, 1, 0, 0},
         11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setFlags(shared_, c.before);
        const uint32_t rc = run(c.fn, c.bits, c.pairs);
        // In "TRACEDEST mixed", 675 turns buffer on and 592 turns aux on although 669 and 796
        // carry bad values, giving {0, 0, 1, 1, 0, 0}. The reason is 11, from 796, and not 5, from
        // the earlier 669.
        EXPECT_EQ(flagsOf(shared_), c.after);
        EXPECT_EQ(rc, c.resp2 != 0 ? QMV_CONDITION : QMV_OK);
        // 16 is the INVREQ response; a successful row must leave both response fields at zero.
        EXPECT_EQ(eib_->EIBRESP, c.resp2 != 0 ? 16u : 0u);
        EXPECT_EQ(eib_->EIBRESP2, c.resp2);
    }
}

TEST_F(TraceCommand, InquirePathsReportTheFlagsTheyKnow) {
    // A value no inquiry here returns. Finding it afterwards shows that the handler accepted the
    // attribute with QMV_OK but stored nothing.
    constexpr uint32_t kUntouched = 0xDEAD;
    struct Case {
        uint32_t fn, attribute;
        Flags flags;
        uint32_t value;
    } const cases[] = {
        {KOVA_FN_INQUIRE_TRACE, INFTR_ATTR_ONSTATUS, kAllOn, 201},
        {KOVA_FN_INQUIRE_TRACE, INFTR_ATTR_ONSTATUS, {0, 1, 1, 1, 1, 1}, 200},
        {KOVA_FN_INQUIRE_TRACE, INFTR_ATTR_AUXSTATUS, kAllOn, kUntouched},
        {KOVA_FN_INQUIRE_AUXTRACE, INFTR_ATTR_ONSTATUS, {0, 0, 1, 0, 0, 0}, 201},
        {KOVA_FN_INQUIRE_AUXTRACE, INFTR_ATTR_ONSTATUS, {1, 1, 0, 1, 1, 1}, 200},
        {KOVA_FN_INQUIRE_AUXTRACE, INFTR_ATTR_AUXTRACE, kAllOn, kUntouched},
        {KOVA_FN_INQUIRE_AUXTRACE, INFTR_ATTR_CURAUXDS, kAllOn, kUntouched},
        {KOVA_FN_INQUIRE_TRACEDEST, INFTR_ATTR_AUXSTATUS, {0, 0, 1, 0, 0, 0}, 312},
        {KOVA_FN_INQUIRE_TRACEDEST, INFTR_ATTR_AUXSTATUS, {1, 1, 0, 1, 1, 1}, 314},
        {KOVA_FN_INQUIRE_TRACEDEST, INFTR_ATTR_GTFSTATUS, kAllOn, 318},
        {KOVA_FN_INQUIRE_TRACEDEST, INFTR_ATTR_GTFSTATUS, kOff, 318},
        {KOVA_FN_INQUIRE_TRACEDEST, INFTR_ATTR_INTSTATUS, {0, 0, 0, 1, 0, 0}, 310},
        {KOVA_FN_INQUIRE_TRACEDEST, INFTR_ATTR_INTSTATUS, {1, 1, 1, 0, 1, 1}, 311},
        {KOVA_FN_INQUIRE_TRACEDEST, INFTR_ATTR_CURAUXDS, kAllOn, kUntouched},
        {KOVA_FN_INQUIRE_TRACEDEST, INFTR_ATTR_SWITCHSTATUS, kAllOn, kUntouched},
        {KOVA_FN_INQUIRE_TRACEDEST, INFTR_ATTR_TABLESIZE, kAllOn, kUntouched},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.fn) + "/" + std::to_string(c.attribute));
        setFlags(shared_, c.flags);
        uint32_t value = kUntouched;
        // The third member of the pair is where the answer goes; the middle one, which carries the
        // new value in SET commands, is 0 here.
        EXPECT_EQ(run(c.fn, 0, {{c.attribute, 0, &value}}), QMV_OK);
        // GTFSTATUS is expected as 318 with all flags on and with all off, so that answer doesn't
        // depend on the switches.
        EXPECT_EQ(value, c.value);
        // An inquiry must leave every switch as it was.
        EXPECT_EQ(flagsOf(shared_), c.flags);
    }
    // An unknown function code yields a null handler, the case that run() guards against.
    EXPECT_EQ(InfTR_FindCommandHandler(999), nullptr);
}

TEST_F(TraceCommand, MasterSwitchReportsAndRecordsTheNewSetting) {
    // Events of the trace component in this process's column.
    shared_->Selector = 1;
    // The level table is a flat array with one row per component and INFTR_PROCESS_TYPES columns,
    // hence row times width plus column.
    shared_->LevelTable1[uint32_t(KOVA_COMP_TR) * INFTR_PROCESS_TYPES + kProcessType] = 3;
    shared_->TraceFlagSystem = shared_->TraceFlagBuffer = 1;
    // The master flag starts off, so the switch made below is a real change from 0 to 1.
    shared_->TraceFlagMaster = 0;
    // Neither 0 nor 1, so the 0 expected next can only come from the call having written it.
    uint32_t on = 7;
    EXPECT_EQ(InfTR_ControlMain(2, &on), QMV_OK);
    EXPECT_EQ(on, 0u);
    // Emptied after the first query and read after the second, the ring must hold exactly one
    // record: the switch leaves one and the query that follows it adds none.
    resetRing();
    EXPECT_EQ(InfTR_ControlMain(0, nullptr), QMV_OK);
    EXPECT_EQ(InfTR_ControlMain(2, &on), QMV_OK);
    EXPECT_EQ(on, 1u);
    const std::vector<Record> records = ringRecords();
    // Fatal on purpose, because the checks below index records[0].
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].header.Class, uint32_t(INFTR_CLASS_EVENT));
    EXPECT_EQ(records[0].header.Component, uint16_t(KOVA_COMP_TR));
    EXPECT_EQ(word(records[0].data, 0), 2u); // the master flag's event
    EXPECT_EQ(word(records[0].data, 4), 1u); // and its new value
}

// With SYSTEM, EI or USER the ON bit decides the named flags and the master flag stays put: SYSTEM
// alone takes kAllOn to {1, 0, 1, 1, 1, 1}, while TRACE without these options changes only the
// master flag.
TEST_F(TraceCommand, TraceWithFlagOptionsSetsThemAndSavesTheDumpCounter) {
    struct Case {
        uint32_t bits;
        Flags before, after;
    } const cases[] = {
        {INFTR_TRACE_SYSTEM, kAllOn, {1, 0, 1, 1, 1, 1}}, // without ON: switched off
        {INFTR_TRACE_SYSTEM | INFTR_TRACE_ON, {1, 0, 1, 1, 0, 0}, {1, 1, 1, 1, 0, 0}},
        {INFTR_TRACE_EI | INFTR_TRACE_USER, kAllOn, {1, 1, 1, 1, 0, 0}},
        {INFTR_TRACE_EI | INFTR_TRACE_USER | INFTR_TRACE_ON, {1, 1, 1, 1, 0, 0}, kAllOn},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        // Set in the parent before the child starts, so the child finds these flags in the shared
        // area. An exit status keeps only eight bits, so 666 is seen as 666 - 512 = 154.
        setFlags(shared_, c.before);
        // The save cannot be written until the restart file exists: the region halts (U4916).
        EXPECT_EXIT(run(KOVA_FN_TRACE, c.bits, {}), ::testing::ExitedWithCode(666 % 256), "");
        // Read in the parent after the child has ended, which shows that the flags were changed
        // before the save halted it.
        EXPECT_EQ(flagsOf(shared_), c.after);
    }
}

} // namespace
