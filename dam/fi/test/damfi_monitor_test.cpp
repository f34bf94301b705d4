// File control's monitoring of a task: each command counts itself as a file-control request and, by its
// kind, as a read, write, rewrite, browse read or delete; the backend calls it names run inside the
// file-control clock. A task that is not monitored takes neither.
#include "dam/fi/test/damfi_region.h"

#include "inf/ev/infev.h"
#include "sto/re/store.h"

#include <functional>
#include <map>
#include <vector>

using namespace fctest;

namespace {

// One start or stop call on the file clock. Kept in call order, so the test can check that starts
// and stops alternate and that each names the task that ran the command.
struct Tick {
    bool start;
    TCA_Task *task;
};
std::vector<Tick> ticks;
std::map<uint32_t, uint32_t> counts;

// Takes the file counts to be one unbroken run of ids from requests to deletes. Ids outside that
// run belong to other counts and are dropped by InfEV_AddCount below.
bool fileCount(uint32_t id) {
    return id >= INFEV_COUNT_FILE_REQUESTS && id <= INFEV_COUNT_FILE_DELETES;
}

} // namespace

// This program's monitoring records what file control asks of it.
KOVA_EXPORT void InfEV_StartClock(TCA_Task *task, InfEV_Timer *timer) {
    // The timer is matched by its address among this task's own fields, so a start on another
    // clock, or on another task's file clock, leaves no tick.
    if (timer == InfEV_FieldTimer(task, INFEV_F_FILE_CLOCK)) ticks.push_back({true, task});
}
KOVA_EXPORT void InfEV_StopClock(TCA_Task *task, InfEV_Timer *timer) {
    if (timer == InfEV_FieldTimer(task, INFEV_F_FILE_CLOCK)) ticks.push_back({false, task});
}
KOVA_EXPORT void InfEV_AddCount(TCA_Task *, uint32_t count, uint32_t delta) {
    // The entry is made on first use, so a count that was not asked for has no key at all. That
    // lets the test compare the whole map and catch an unexpected kind as well as a wrong value.
    if (fileCount(count)) counts[count] += delta;
}

namespace damfi_monitor_test {

class DamFIMonitor : public FileControl {
  protected:
    void *area = nullptr;
    void TearDown() override {
        // The task lets go of the area before it is freed, so the base class's TearDown, which
        // runs last, finds no pointer to released storage.
        task().MonitorArea = nullptr;
        if (area != nullptr) StoRE_RegionDeallocate(area, 1);
        // Both records are globals that outlive the fixture. Left filled, they would carry one
        // test's calls into the next.
        ticks.clear();
        counts.clear();
        FileControl::TearDown();
    }
};

TEST_F(DamFIMonitor, EachCommandCountsItselfByKindAndTimesTheBackendCallsItNames) {
    std::string k1 = key(1), k2 = key(2), k3 = key(3), k5 = key(5);
    std::string r1 = record(1), r5 = record(5);
    char out[40];
    const uint32_t all = INFEV_COUNT_FILE_REQUESTS;
    struct Step {
        const char *what;
        std::function<uint32_t()> run;
        uint32_t kind; // the count beside all requests, 0 for none
        size_t timed;  // clock brackets
    };
    // Gives a closure that builds a fresh Command at each run, so a step can be run again with no
    // options or results left over from its previous run.
    auto command = [this](uint32_t fn, const char *file, std::function<void(Command &)> build) {
        return [this, fn, file, build] {
            Command c(fn, file);
            build(c);
            return run(c);
        };
    };
    // The order matters, because a step may use what an earlier one left. REWRITE ends the READ
    // UPDATE before it, the record written under key 5 is the one read for update and deleted, and
    // the browse steps lie between STARTBR and ENDBR. Return codes are not looked at, only counts
    // and ticks, so refused commands fit the same table.
    const std::vector<Step> steps = {
        {"READ", command(KOVA_FN_READ, "FILA", [&](Command &c) { c.into(out).ridfld(k1.data()); }),
         INFEV_COUNT_FILE_READS, 1},
        {"READ refused before the backend",
         command(KOVA_FN_READ, "NOREAD", [&](Command &c) { c.into(out).ridfld(k1.data()); }),
         INFEV_COUNT_FILE_READS, 0},
        {"READ UPDATE",
         command(KOVA_FN_READ, "FILA",
                 [&](Command &c) { c.into(out).ridfld(k1.data()).on(DAMFI_OPT_UPDATE); }),
         INFEV_COUNT_FILE_READS, 1},
        {"REWRITE", command(KOVA_FN_REWRITE, "FILA", [&](Command &c) { c.from(r1.data(), 40); }),
         INFEV_COUNT_FILE_REWRITES, 1},
        {"WRITE (its key compare untimed)",
         command(KOVA_FN_WRITE, "FILA", [&](Command &c) { c.from(r5.data(), 40).ridfld(k5.data()); }),
         INFEV_COUNT_FILE_WRITES, 1},
        {"WRITE of a file not defined",
         command(KOVA_FN_WRITE, "NOSUCH", [&](Command &c) { c.from(r5.data(), 40).ridfld(k5.data()); }),
         INFEV_COUNT_FILE_WRITES, 0},
        {"READ UPDATE again",
         command(KOVA_FN_READ, "FILA",
                 [&](Command &c) { c.into(out).ridfld(k5.data()).on(DAMFI_OPT_UPDATE); }),
         INFEV_COUNT_FILE_READS, 1},
        {"DELETE of the held record", command(KOVA_FN_DELETE, "FILA", [](Command &) {}),
         INFEV_COUNT_FILE_DELETES, 1},
        {"DELETE with RIDFLD (untimed)",
         command(KOVA_FN_DELETE, "FILA", [&](Command &c) { c.ridfld(k2.data()); }), INFEV_COUNT_FILE_DELETES,
         0},
        {"DELETE with nothing held", command(KOVA_FN_DELETE, "FILA", [](Command &) {}),
         INFEV_COUNT_FILE_DELETES, 0},
        {"READ UPDATE to unlock",
         command(KOVA_FN_READ, "FILA",
                 [&](Command &c) { c.into(out).ridfld(k3.data()).on(DAMFI_OPT_UPDATE); }),
         INFEV_COUNT_FILE_READS, 1},
        {"UNLOCK", command(KOVA_FN_UNLOCK, "FILA", [](Command &) {}), 0, 1},
        {"STARTBR", command(KOVA_FN_STARTBR, "FILA", [&](Command &c) { c.ridfld(k1.data()); }), 0, 1},
        {"READNEXT (its key compare untimed)",
         command(KOVA_FN_READNEXT, "FILA", [&](Command &c) { c.into(out).ridfld(k1.data()); }),
         INFEV_COUNT_FILE_BROWSES, 1},
        {"READPREV from a moved RIDFLD",
         command(KOVA_FN_READPREV, "FILA", [&](Command &c) { c.into(out).ridfld(k3.data()); }),
         INFEV_COUNT_FILE_BROWSES, 2},
        {"RESETBR", command(KOVA_FN_RESETBR, "FILA", [&](Command &c) { c.ridfld(k1.data()); }), 0, 1},
        {"ENDBR", command(KOVA_FN_ENDBR, "FILA", [](Command &) {}), 0, 0},
        {"ENDBR without a browse", command(KOVA_FN_ENDBR, "FILA", [](Command &) {}), 0, 0},
        {"READNEXT without a browse",
         command(KOVA_FN_READNEXT, "FILA", [&](Command &c) { c.into(out).ridfld(k1.data()); }),
         INFEV_COUNT_FILE_BROWSES, 0},
    };

    // The table is run once with no area attached. The syncpoint after it ends the unit of work,
    // so the measured pass does not start with holds or handles from this one.
    for (const Step &s : steps)
        s.run();
    EXPECT_TRUE(ticks.empty()) << "no monitoring area";
    EXPECT_TRUE(counts.empty()) << "no monitoring area";
    ASSERT_EQ(syncpoint(), QMV_OK);

    ASSERT_EQ(StoRE_RegionAllocate(1024, nullptr, 25, &area), 0u);
    std::memset(area, 0, 1024); // a whole monitoring area
    task().MonitorArea = area;
    steps[0].run();
    EXPECT_TRUE(ticks.empty()) << "a monitoring area that is not active";
    EXPECT_TRUE(counts.empty()) << "a monitoring area that is not active";

    // The area was zeroed, so this third word is the only difference between the inactive area
    // just tried and the active one.
    static_cast<uint32_t *>(area)[2] = 1;
    // The steps captured these strings by reference and passed them as RIDFLD, which a browse may
    // overwrite. Setting them again gives this pass the keys the first one started with.
    k1 = key(1), k3 = key(3), k5 = key(5);
    for (const Step &s : steps) {
        ticks.clear();
        counts.clear();
        s.run();
        // A READ must give exactly two entries, all requests 1 and reads 1. UNLOCK has kind 0 and
        // must give the first alone.
        std::map<uint32_t, uint32_t> expected = {{all, 1}};
        if (s.kind != 0) expected[s.kind] = 1;
        EXPECT_EQ(counts, expected) << s.what;
        EXPECT_EQ(ticks.size(), 2 * s.timed) << s.what;
        // Even places must be starts and odd ones stops, so brackets neither nest nor stay open.
        // The READPREV with two brackets gives four ticks: start, stop, start, stop.
        for (size_t i = 0; i < ticks.size(); ++i) {
            EXPECT_EQ(ticks[i].start, i % 2 == 0) << s.what << " " << i;
            EXPECT_EQ(ticks[i].task, &task()) << s.what << " " << i;
        }
    }
}

} // namespace damfi_monitor_test
