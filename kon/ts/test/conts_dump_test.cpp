// The scheduler's dump over a real dump file in the host of a region: the summary, each list between its
// start record and its end, a list whose links are broken dumped up to the break, the task's own item, and
// nothing from an area never set up.
#include "inf/du/test/dumpfile.h"
#include "kon/ts/test/sched_region.h"

#include <cstring>
#include <vector>

namespace conts_dump_test {

std::vector<uint16_t> dumpIds(int32_t scope, size_t *summaryLength = nullptr) {
    dumptest::DumpDir dir;
    if (dir.open(1) != 0 || ConTS_Dump(scope) != 0) return {0}; // no record has id 0
    std::vector<uint16_t> ids;
    for (const dumptest::Record &r : dir.records()) {
        ids.push_back(r.Id);
        if (r.Id == 0xB79 && summaryLength != nullptr) *summaryLength = r.Data.size();
    }
    return ids;
}

} // namespace conts_dump_test

using namespace conts_dump_test;
using schedtest::RegionHostTest;

KOVATEST_CHILD(conts_dump_host) {
    KOVATEST_CHILD_CHECK(schedtest::startRegion(schedtest::definition()));
    for (int i = 0; i < 4; ++i)
        KOVATEST_CHILD_CHECK(
            ConTS_ScheduleWork("CAIN", "", "", 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr) == 0);
    schedtest::Taken taken;
    KOVATEST_CHILD_CHECK(schedtest::takeWork(1, taken) == 0);
    WI *served = taken.Item;
    // Three items wait, one runs, no server waits.
    size_t summary = 0;
    const std::vector<uint16_t> whole = {0xB78, 0xB79, 0xB7C, 0xB7D, 0xB7D, 0xB7D, 0xB7E, 0xB7F};
    KOVATEST_CHILD_CHECK(dumpIds(0, &summary) == whole && summary == 496);

    TSRCA *ts = schedtest::ts();
    ConTS_Link *first = ts->WaitQ.Next, *middle = first->Next, *last = middle->Next;
    KOVATEST_CHILD_CHECK(last->Next.get() == &ts->WaitQ);
    // A middle element with a wrong previous link: the walk stops after the element before it.
    middle->Prev = last;
    KOVATEST_CHILD_CHECK(dumpIds(0) ==
                         std::vector<uint16_t>({0xB78, 0xB79, 0xB7C, 0xB7D, 0xB80, 0xB7E, 0xB7F}));
    middle->Prev = first;
    // The last element's next link is wrong: only the first is dumped.
    last->Next = first;
    KOVATEST_CHILD_CHECK(dumpIds(0) ==
                         std::vector<uint16_t>({0xB78, 0xB79, 0xB7C, 0xB7D, 0xB80, 0xB7E, 0xB7F}));
    last->Next = &ts->WaitQ;
    KOVATEST_CHILD_CHECK(ConTS_Introspect(0) == 0);

    // Scope 1: the task's own item, when it runs one.
    KOVATEST_CHILD_CHECK(dumpIds(1) == std::vector<uint16_t>({0xB78}));
    TasTA_MyTCA()->Perm.Control.WorkItem = served;
    KOVATEST_CHILD_CHECK(dumpIds(1) == std::vector<uint16_t>({0xB78, 0xB7F}));
    TasTA_MyTCA()->Perm.Control.WorkItem = nullptr;

    // An area the scheduler's start never linked (a start refused before it): nothing is written.
    std::vector<uint8_t> kept(sizeof *ts);
    std::memcpy(kept.data(), ts, sizeof *ts);
    std::memset(static_cast<void *>(ts), 0, sizeof *ts);
    const bool absent = dumpIds(0).empty() && dumpIds(1).empty();
    std::memcpy(static_cast<void *>(ts), kept.data(), sizeof *ts);
    KOVATEST_CHILD_CHECK(absent);
    return 0;
}

TEST_F(RegionHostTest, DumpWritesTheSummaryAndEachListUpToABreak) {
    EXPECT_EQ(kovatest::runChild("conts_dump_host"), 0);
}
