// The monitoring clocks on a task's area in region memory: a start of a running clock counts and flags the
// misuse, a stop of a stopped clock changes nothing, a record pauses and resumes a running clock only, the
// fields' timers are found in the area; a RETURN's readings serve the program call's restart; an occupancy
// never goes below 0; a group keyword selects its fields; a record's layout follows the selection.
#include "base/procwords.h"
#include "inf/ev/src/infev_int.h"
#include "kon/co/conco_rca.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/regionpool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Each test gets its own pool, a zeroed task area in it and a task pointing at that area. area_ is
// only a pointer into pool_; pool_ is declared before task_, so it outlives the task that refers
// to it.
class MonitorClock : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pool_.ok());
        // The area lies at offset 65536 of the pool. Tests that need a second block take offset
        // 131072, so sizeof *area_ must stay within the 64 KiB between them.
        area_ = reinterpret_cast<InfEV_TaskArea *>(pool_.at(1u << 16));
        std::memset(area_, 0, sizeof *area_);
        area_->State = 1;
        // Must follow the memset, which would wipe what it sets. It gives each timer its clock
        // type and leaves a never started clock flagged INFEV_TIMER_STOPPED, which the tests below
        // rely on.
        InfEV_TypeTimers(area_);
        task_ = std::make_unique<TCA_Task>();
        task_->MonitorArea = area_;
    }
    InfEV_Timer *timer(uint32_t id) { return InfEV_FieldAt<InfEV_Timer>(area_, id); }
    uint32_t exceptions() { return *InfEV_FieldAt<uint32_t>(area_, INFEV_F_EXCEPTIONS); }

    kovatest::RegionPool pool_;
    InfEV_TaskArea *area_ = nullptr;
    std::unique_ptr<TCA_Task> task_;
};

// Count goes up when an interval ends, not when one begins: the first start leaves 0, the second
// start ends the running interval and gives 1, the stop gives 2. Only the second start raises the
// exceptions word.
TEST_F(MonitorClock, AStartWhileRunningCountsAndFlagsAndAStopOfAStoppedClockChangesNothing) {
    InfEV_Timer *t = timer(INFEV_F_REGION_TIME);
    InfEV_StartClock(task_.get(), t);
    EXPECT_EQ(t->Flags & (INFEV_TIMER_RUNNING | INFEV_TIMER_STOPPED), INFEV_TIMER_RUNNING);
    EXPECT_EQ(t->Count, 0u);
    EXPECT_EQ(exceptions(), 0u);
    InfEV_StartClock(task_.get(), t);
    EXPECT_EQ(t->Count, 1u);
    EXPECT_EQ(exceptions(), 0x1u);
    EXPECT_NE(t->Flags & INFEV_TIMER_RUNNING, 0);
    InfEV_StopClock(task_.get(), t);
    EXPECT_EQ(t->Count, 2u);
    EXPECT_EQ(t->Flags & (INFEV_TIMER_RUNNING | INFEV_TIMER_STOPPED), INFEV_TIMER_STOPPED);
    EXPECT_EQ(t->Start.Seconds, 0u);
    // A copy of the whole timer, compared byte by byte after the second stop, so a change to any
    // member shows, not just to Count or Flags.
    const InfEV_Timer before = *t;
    InfEV_StopClock(task_.get(), t);
    EXPECT_EQ(std::memcmp(&before, t, sizeof before), 0);

    InfEV_Timer *cpu = timer(INFEV_F_REGION_CPU);
    EXPECT_EQ(cpu->Type, INFEV_CLOCK_CPU);
    // The timer is passed directly, so the clock works without a task to find it through; one
    // start and one stop make one interval.
    InfEV_StartClock(nullptr, cpu);
    InfEV_StopClock(nullptr, cpu);
    EXPECT_EQ(cpu->Count, 1u) << "a work item's clock has no task";
}

TEST_F(MonitorClock, ARecordPausesAndResumesOnlyARunningClock) {
    InfEV_Timer *running = timer(INFEV_F_REGION_TIME);
    InfEV_Timer *stopped = timer(INFEV_F_REGION_CPU);
    InfEV_StartClock(task_.get(), running);
    InfEV_Time now;
    InfEV_Now(&now);
    // Both clocks get the caller's one reading. The pause ends an interval of the running clock,
    // so its Count becomes 1, and the resume adds nothing. The stopped clock must come out with
    // Flags and Count as they were.
    InfEV_WriteClockStop(running, now);
    InfEV_WriteClockStop(stopped, now);
    EXPECT_EQ(running->Count, 1u);
    EXPECT_NE(running->Flags & INFEV_TIMER_PAUSED, 0);
    InfEV_WriteClockStart(running, now);
    InfEV_WriteClockStart(stopped, now);
    EXPECT_EQ(running->Flags & (INFEV_TIMER_RUNNING | INFEV_TIMER_PAUSED), INFEV_TIMER_RUNNING);
    EXPECT_EQ(running->Count, 1u);
    EXPECT_EQ(stopped->Flags, INFEV_TIMER_STOPPED);
    EXPECT_EQ(stopped->Count, 0u);
}

TEST_F(MonitorClock, AFieldsTimerIsItsAreasAndTheRegionPairRunsTogether) {
    EXPECT_EQ(InfEV_FieldTimer(task_.get(), 63), timer(63));
    // Pins the place of field 96 at byte 244 of Fields; moving a field ahead of it in the area
    // breaks this.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(InfEV_FieldTimer(task_.get(), 96)) - area_->Fields, 244);
    EXPECT_EQ(InfEV_FieldTimer(task_.get(), 36), nullptr) << "a count";
    EXPECT_EQ(InfEV_FieldTimer(task_.get(), 99), nullptr) << "no such field";
    // One call drives both timers, 96 and 216: 1 starts them and 0 stops them, so each has one
    // interval and no exception is raised.
    InfEV_RegionClocks(task_.get(), 1);
    EXPECT_EQ(timer(96)->Flags & INFEV_TIMER_RUNNING, INFEV_TIMER_RUNNING);
    EXPECT_EQ(timer(216)->Flags & INFEV_TIMER_RUNNING, INFEV_TIMER_RUNNING);
    InfEV_RegionClocks(task_.get(), 0);
    EXPECT_EQ(timer(96)->Count, 1u);
    EXPECT_EQ(timer(216)->Count, 1u);
    EXPECT_EQ(exceptions(), 0u);
    // A field lookup may give null, so both clock calls must accept a null timer. These calls,
    // like the one at the end without an area, pass simply by returning.
    InfEV_StartClock(task_.get(), nullptr);
    InfEV_StopClock(task_.get(), nullptr);
    task_->MonitorArea = nullptr;
    EXPECT_EQ(InfEV_FieldTimer(task_.get(), 96), nullptr) << "the area went";
    InfEV_RegionClocks(task_.get(), 1);
}

// Spends ms milliseconds of the thread's processor time.
void burn(uint32_t ms) {
    // Thread processor time does not advance while the thread waits, so the loop really uses the
    // processor; a sleep would add nothing to the CPU clock under test. The volatile sink keeps
    // the additions from being optimised away.
    timespec start{}, now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    volatile uint64_t sink = 0;
    do {
        for (int i = 0; i < 10000; ++i)
            sink = sink + uint64_t(i);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 < int64_t(ms));
}

// A RETURN's stop keeps its readings for the program call's restart, so the region code between is region
// time; a command's start after it, a plain stop and another task's area read their own.
TEST_F(MonitorClock, TheRestartAfterAReturnGoesOnFromItsStopAndNothingElseDoes) {
    InfEV_Timer *cpu = timer(INFEV_F_REGION_CPU);
    InfEV_Timer *elapsed = timer(INFEV_F_REGION_TIME);
    // Runs start, stop, 20 ms of work, start again, stop, and returns what that added to the
    // fixture's CPU timer. Accumulated is in microseconds, so 20000 tells whether the work between
    // was counted. The result is always task_'s, even when another task is restarted.
    const auto between = [&](int32_t stop, int32_t start, TCA_Task *restarted) {
        // Accumulated carries on from round to round, so only the growth within this round is
        // compared.
        const uint32_t before = cpu->Accumulated;
        InfEV_RegionClocks(task_.get(), INFEV_REGION_START);
        InfEV_RegionClocks(task_.get(), stop);
        burn(20);
        InfEV_RegionClocks(restarted, start);
        InfEV_RegionClocks(restarted, INFEV_REGION_STOP);
        return cpu->Accumulated - before;
    };
    EXPECT_GE(between(INFEV_REGION_STOP_KEPT, INFEV_REGION_RESTART, task_.get()), 20000u);
    EXPECT_EQ(cpu->Count, 2u) << "two intervals, as with two readings";
    EXPECT_EQ(elapsed->Count, 2u);
    EXPECT_EQ(cpu->Flags & (INFEV_TIMER_RUNNING | INFEV_TIMER_STOPPED), INFEV_TIMER_STOPPED);
    EXPECT_EQ(exceptions(), 0u);
    // The stop kept its readings, but an ordinary start must take a new one, so only the two short
    // intervals are counted and the 20 ms are not.
    EXPECT_LT(between(INFEV_REGION_STOP_KEPT, INFEV_REGION_START, task_.get()), 20000u)
        << "program code ran before the next command";
    // After a plain stop the restart has nothing to go on from. A reading left over from the round
    // before would push this over 20000 as well.
    EXPECT_LT(between(INFEV_REGION_STOP, INFEV_REGION_RESTART, task_.get()), 20000u);
    // Three rounds of two intervals each, whether or not the gap between them was counted.
    EXPECT_EQ(cpu->Count, 6u);

    // The second area needs the same preparation as the fixture's: zeroed, State 1, timers typed.
    auto *other = reinterpret_cast<InfEV_TaskArea *>(pool_.at(1u << 17));
    std::memset(other, 0, sizeof *other);
    other->State = 1;
    InfEV_TypeTimers(other);
    auto next = std::make_unique<TCA_Task>();
    next->MonitorArea = other;
    // task_ keeps its readings and next is restarted. The return value is task_'s and is dropped;
    // next's own timer must show one short interval without the 20 ms.
    between(INFEV_REGION_STOP_KEPT, INFEV_REGION_RESTART, next.get());
    EXPECT_LT(InfEV_FieldAt<InfEV_Timer>(other, INFEV_F_REGION_CPU)->Accumulated, 20000u);
    EXPECT_EQ(InfEV_FieldAt<InfEV_Timer>(other, INFEV_F_REGION_CPU)->Count, 1u);
    EXPECT_EQ(exceptions(), 0u);
}

// Occupancies, peaks, counts and strings of the current task's record: only when it is monitored, only on a
// field of the kind.
TEST_F(MonitorClock, OccupanciesPeaksCountsAndStringsOfTheCurrentTask) {
    auto tca = std::make_unique<TCA>();
    tca->Task.MonitorArea = area_;
    // InfEV_ChangeOccupancy takes no task and works on the current one, so the global is pointed
    // at a local TCA. It must be put back before the end, or it would dangle; the checks between
    // are EXPECTs, which do not leave the test early.
    TCA *saved = TasTA_TheTCA;
    TasTA_TheTCA = tca.get();
    TCA_Task *task = &tca->Task;
    InfEV_ChangeOccupancy(INFEV_F_PROGRAM_OCCUPANCY, 40);
    InfEV_ChangeOccupancy(INFEV_F_TASK_OCCUPANCY, 40);
    InfEV_ChangeOccupancy(INFEV_F_TASK_OCCUPANCY, -100);
    InfEV_ChangeOccupancy(INFEV_F_TASK_NUMBER, 7); // not an occupancy
    EXPECT_EQ(InfEV_FieldAt<InfEV_Occupancy>(area_, INFEV_F_TASK_OCCUPANCY)->Size, 0u)
        << "-100 on 40 leaves 0";
    EXPECT_EQ(InfEV_FieldAt<InfEV_Occupancy>(area_, INFEV_F_PROGRAM_OCCUPANCY)->Size, 40u);
    InfEV_SetPeak(task, INFEV_F_COMMAREA_PEAK, 300);
    InfEV_SetPeak(task, INFEV_F_COMMAREA_PEAK, 100);
    // A peak field is two words: the highest value so far, then the latest. Setting 300 and then
    // 100 leaves 300 and 100.
    const uint32_t *peak = InfEV_FieldAt<uint32_t>(area_, INFEV_F_COMMAREA_PEAK);
    EXPECT_EQ(peak[0], 300u);
    EXPECT_EQ(peak[1], 100u);
    InfEV_SetCount(task, INFEV_F_RUN_VALUE, 9);
    EXPECT_EQ(*InfEV_FieldAt<uint32_t>(area_, INFEV_F_RUN_VALUE), 9u);
    // All 8 bytes are passed, but the value ends at the zero byte: xyz is dropped and the field is
    // filled with blanks.
    InfEV_PutString(task, INFEV_F_NETNAME, "NET1\0xyz", 8);
    EXPECT_EQ(std::string(InfEV_FieldAt<char>(area_, INFEV_F_NETNAME), 8), "NET1    ");
    InfEV_SetCount(task, INFEV_F_NETNAME, 9); // not a count: nothing
    EXPECT_EQ(std::string(InfEV_FieldAt<char>(area_, INFEV_F_NETNAME), 8), "NET1    ");
    // With State 0 the task still has its area but nothing is recorded: the occupancy stays 40
    // instead of 80, and the count stays 9 instead of 5.
    area_->State = 0;
    InfEV_ChangeOccupancy(INFEV_F_PROGRAM_OCCUPANCY, 40);
    InfEV_SetCount(task, INFEV_F_RUN_VALUE, 5);
    EXPECT_EQ(InfEV_FieldAt<InfEV_Occupancy>(area_, INFEV_F_PROGRAM_OCCUPANCY)->Size, 40u) << "not monitored";
    EXPECT_EQ(*InfEV_FieldAt<uint32_t>(area_, INFEV_F_RUN_VALUE), 9u);
    TasTA_TheTCA = saved;
}

TEST_F(MonitorClock, AGroupKeywordSelectsItsFieldsOnly) {
    auto *control = reinterpret_cast<InfEV_MonitorRCA *>(pool_.at(1u << 17));
    std::memset(static_cast<void *>(control), 0xFF, sizeof *control);
    auto *section = reinterpret_cast<InfEV_RCASection *>(ConCO_RCAptr->InfEV_RCA);
    // The section belongs to the region control area shared by the whole process, so it is saved
    // here and put back before the result is checked.
    const InfEV_RCASection kept = *section;
    section->Control = control;
    char exclude[] = " ALL ,";
    InfEV_Scan(exclude, 1);
    // The include scan starts from an empty selection, whatever the exclude scan left, so the ids
    // found below come from the keyword alone.
    std::memset(control->Selection, 0, sizeof control->Selection);
    char include[] = "KOVAKOVA";
    InfEV_Scan(include, 0);
    std::set<uint32_t> selected;
    for (uint32_t id = 1; id <= 255; ++id)
        if (InfEV_Selected(control, id)) selected.insert(id);
    *section = kept;
    EXPECT_EQ(selected, (std::set<uint32_t>{3, 89, 5, 6, 103, 112}));
}

// A record's layout is made for the selection it finds and made again when the selection changes: its
// entries in table order, each head as the table has it, a string's value blank, and only the usage parts
// the selected fields hold.
TEST_F(MonitorClock, ARecordsLayoutFollowsTheSelection) {
    auto *control = reinterpret_cast<InfEV_MonitorRCA *>(pool_.at(1u << 17));
    std::memset(static_cast<void *>(control), 0, sizeof *control);
    // Sets every id from 1 to 255 on or off, so nothing stays selected from the previous check,
    // then walks the image and returns the ids in the order met.
    const auto check = [&](const std::vector<uint32_t> &ids, uint32_t parts) {
        for (uint32_t id = 1; id <= 255; ++id)
            InfEV_Select(control, id, std::find(ids.begin(), ids.end(), id) != ids.end());
        const InfEV_RecordLayout &layout = InfEV_LayoutFor(control);
        std::vector<uint32_t> seen;
        // The image opens with a 4-byte total length and an 8-character name, so the first head is
        // at 12. A head is three words: id, value length, type in the upper half. The first value
        // is therefore at 24, and if it had 8 bytes the next head would be at 32.
        uint32_t at = 12;
        for (uint32_t i = 0; i < layout.Count; ++i) {
            const InfEV_RecordEntry &e = layout.Entries[i];
            seen.push_back(e.Id);
            uint32_t head[3];
            std::memcpy(head, layout.Image + at, 12);
            const InfEV_FieldRow *row = InfEV_FieldRowOf(e.Id);
            EXPECT_EQ(head[0], e.Id);
            EXPECT_EQ(head[2], InfEV_RowType(*row) << 16) << e.Id;
            EXPECT_EQ(e.Offset, row->Offset);
            EXPECT_EQ(e.At, at + 12);
            const std::string value(reinterpret_cast<const char *>(layout.Image) + at + 12, head[1]);
            EXPECT_EQ(value, std::string(head[1], e.Chars != 0 ? ' ' : '\0')) << e.Id;
            at += 12 + head[1];
        }
        // After the last entry, at is the total size, and both Size and the length word in the
        // image must agree with it. With no field selected that is the 12-byte opening alone.
        EXPECT_EQ(layout.Size, at);
        uint32_t length;
        std::memcpy(&length, layout.Image, 4);
        EXPECT_EQ(length, at);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(layout.Image) + 4, 8), "QMV50TDQ");
        EXPECT_EQ(layout.UsageParts, parts);
        return seen;
    };
    // Field 89 comes before field 1 because the table has them so; neither the order of the
    // request nor that of the numbers counts.
    EXPECT_EQ(check({1, 89, 215}, SUPOS_USAGE_CALLS), (std::vector<uint32_t>{89, 1, 215}));
    EXPECT_EQ(check({98, 31, 8}, SUPOS_USAGE_TIMES), (std::vector<uint32_t>{8, 31, 98}));
    EXPECT_EQ(check({}, 0), std::vector<uint32_t>{});
    std::vector<uint32_t> every;
    // The table has no count: a row with Offset 0xFFFFFFFF ends it. Selecting every row must give
    // back the table's own order and both usage parts together.
    for (const InfEV_FieldRow *r = InfEV_FieldMappingTable; r->Offset != 0xFFFFFFFFu; ++r)
        every.push_back(InfEV_RowId(*r));
    EXPECT_EQ(check(every, SUPOS_USAGE_TIMES | SUPOS_USAGE_CALLS), every);
}

} // namespace
