// Two shipped roads beside their local and bare parts, in one run over two real regions A and B on
// 127.0.0.1: (1) a LINK shipped from A to B with a 1 KB COMMAREA beside the same LINK run locally in A and a
// bare loopback TCP request and response of 1 KB each (goal: shipped within local + 6 x bare); (2) A's
// SYNCPOINT after its LINK to B changed B's recoverable TS item, beside A's own SYNCPOINT with nothing
// changed, B's local SYNCPOINT of the same change and a bare 4-byte loopback round trip (goal: shipped
// within 1.3 x their sum). Beside the bare round trips, their floors: the same bytes through the six thread
// hand-overs a round trip between two regions' listeners makes. The regions' program FSLK times its own
// loops; this process reports them beside the bare round trips it times itself: `bench_fslink`
// (KOVATEST_ROUNDS rounds a loop, 2000 by default).
#include "bench/bench_echo.h"
#include "bench/bench_hops.h"
#include "test/support/programregion.h"
#include "test/support/stanzas.h"
#include "test/support/tworegions.h"

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

long rounds = 2000;
double localLinkNs = 0, shippedLinkNs = 0, aSyncNs = 0, bSyncNs = 0, shippedSyncNs = 0;

template <size_t Bytes> void BM_BareLoopbackRoundTrip(benchmark::State &state) {
    static const int fd = benchecho::loopbackConnection(Bytes, Bytes);
    benchecho::roundTrips(state, fd, Bytes, Bytes);
}

// The same round trip through the six thread hand-overs a shipped request makes (bench_hops.h), in this
// process's threads or over four processes as the regions' are.
template <size_t Bytes, benchhops::Floor::Layout Layout> void BM_SixHopFloor(benchmark::State &state) {
    static benchhops::Floor *const floor = new benchhops::Floor(Bytes, Bytes, Layout);
    benchhops::roundTrips(state, *floor);
}

// A loop a region timed, reported per round.
void BM_RegionLoop(benchmark::State &state, const double *ns) {
    for (auto _ : state)
        state.SetIterationTime(*ns / 1e9);
    state.counters["rounds"] = double(rounds);
}

class ShippedLink : public kovatest::TwoRegions {
  protected:
    void SetUp() override {
        setenv("KOVAPATH", KOVA_STAGE_DIR, 0); // the regions run the staged tree
        TwoRegions::SetUp();
    }
    // Region r's note key as nanoseconds a round; fails the test when the loop failed.
    double perRound(const kovatest::RegionRun &r, const std::string &key) {
        const double ns = std::atof(notes(r)[key].c_str()) / double(rounds);
        EXPECT_GT(ns, 0) << key << "\n" << consoles();
        return ns;
    }
};

TEST_F(ShippedLink, Measure) {
    if (const char *n = std::getenv("KOVATEST_ROUNDS")) rounds = std::atol(n);
    addPrograms(KOVA_COMFS_PROGRAMS);
    addPrograms(std::string(KOVA_COMFS_PROGRAMS) + "/../conco_programs/COSTART.so");
    // Resident in both regions, so that B's mirror runs FSLK from its program cache as A's local LINK runs
    // the loaded FSLK: a program that is not resident is loaded afresh on every run.
    for (const kovatest::RegionRun *r : {&a_, &b_})
        r->addStanza("PD", kovatest::programStanza("FSLK", "", 0, true));
    a_.addStanza("TD", kovatest::runningTransactionStanza("FSLA", "FSLK"));
    b_.addStanza("TD", kovatest::runningTransactionStanza("FSLB", "FSLK"));
    b_.addStanza("TSD", kovatest::recoverableTSStanza("FSLQ"));
    const std::pair<std::string, std::string> each = {"KOVATEST_ROUNDS", std::to_string(rounds)};
    envA_ = {{"KOVATEST_START", "FSLA"}, each};
    envB_ = {{"KOVATEST_START", "FSLB"}, each};
    startBoth({"StartupProgList=COSTART"});
    ASSERT_FALSE(HasFatalFailure());
    // B's own loop first, so that the two regions' loops do not share the processors.
    ASSERT_TRUE(
        kovatest::eventually([&] { return notes(b_).count("bdone") == 1; }, std::chrono::seconds(600)))
        << consoles();
    std::ofstream(notesFile(a_), std::ios::app) << "go=1\n";
    ASSERT_TRUE(kovatest::eventually([&] { return notes(a_).count("done") == 1; }, std::chrono::seconds(600)))
        << consoles();
    ASSERT_EQ(notes(a_)["end.resp"], "0") << consoles();
    localLinkNs = perRound(a_, "local.ns");
    shippedLinkNs = perRound(a_, "shipped.ns");
    aSyncNs = perRound(a_, "async.ns");
    shippedSyncNs = perRound(a_, "shippedsync.ns");
    bSyncNs = perRound(b_, "bsync.ns");
    ASSERT_FALSE(HasFailure());
    benchmark::RegisterBenchmark("BM_BareLoopbackRoundTrip/1024", BM_BareLoopbackRoundTrip<1024>);
    benchmark::RegisterBenchmark("BM_BareLoopbackRoundTrip/4", BM_BareLoopbackRoundTrip<4>);
    using enum benchhops::Floor::Layout;
    benchmark::RegisterBenchmark("BM_SixHopFloor/1024", BM_SixHopFloor<1024, Threads>);
    benchmark::RegisterBenchmark("BM_SixHopFloor/1024/processes", BM_SixHopFloor<1024, Processes>);
    benchmark::RegisterBenchmark("BM_SixHopFloor/12", BM_SixHopFloor<12, Threads>);
    const std::pair<const char *, const double *> loops[] = {{"BM_LocalLinkInA", &localLinkNs},
                                                             {"BM_ShippedLinkFromA", &shippedLinkNs},
                                                             {"BM_LocalSyncpointInA", &aSyncNs},
                                                             {"BM_LocalSyncpointInB", &bSyncNs},
                                                             {"BM_ShippedSyncpointFromA", &shippedSyncNs}};
    for (const auto &[name, ns] : loops)
        benchmark::RegisterBenchmark(name, BM_RegionLoop, ns)->UseManualTime()->Iterations(1);
    benchmark::RunSpecifiedBenchmarks();
    std::printf(
        "LINK: shipped %.0f ns, local %.0f ns (goal: within local + 6 x bare 1 KB round trip)\n"
        "SYNCPOINT: shipped %.0f ns, A %.0f ns, B %.0f ns (goal: within 1.3 x (A + B + bare 4-byte round "
        "trip))\n",
        shippedLinkNs, localLinkNs, shippedSyncNs, aSyncNs, bSyncNs);
}

} // namespace
