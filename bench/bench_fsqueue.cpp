// A function-shipped main-storage READQ TS of a 200-byte item, beside the same READQ run locally in the
// partner region and a bare loopback TCP request and response of the same sizes (goal: shipped within local +
// 6 x bare). Two real regions A and B over TCP on 127.0.0.1: A's program FSRA STARTs FSRB in B, which writes
// the item and times its local READQs; then FSRA times the shipped ones. The regions time their own loops
// (their programs run there, not here) and this process reports them beside the bare round trip it times
// itself, with its floor (the same bytes through the six thread hand-overs of a round trip between two
// regions' listeners), all in one run: `bench_fsqueue` (KOVATEST_READS reads per loop, 2000 by default).
#include "bench/bench_echo.h"
#include "bench/bench_hops.h"
#include "test/support/stanzas.h"
#include "test/support/tworegions.h"

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The READQ request with its envelope and the data reply with its 200 bytes.
constexpr size_t REQUEST = 40, REPLY = 230;

double shippedNs = 0, localNs = 0;
long readsPerLoop = 2000;

void BM_BareLoopbackRoundTrip(benchmark::State &state) {
    static const int fd = benchecho::loopbackConnection(REQUEST, REPLY);
    benchecho::roundTrips(state, fd, REQUEST, REPLY);
}

// The same round trip through the six thread hand-overs a shipped request makes (bench_hops.h), in this
// process's threads or over four processes as the regions' are.
template <benchhops::Floor::Layout Layout> void BM_SixHopFloor(benchmark::State &state) {
    static benchhops::Floor *const floor = new benchhops::Floor(REQUEST, REPLY, Layout);
    benchhops::roundTrips(state, *floor);
}

// A loop the region timed, reported per READQ.
void reportRegionLoop(benchmark::State &state, double ns) {
    for (auto _ : state)
        state.SetIterationTime(ns / 1e9);
    state.counters["reads"] = double(readsPerLoop);
}
void BM_LocalReadQInB(benchmark::State &state) {
    reportRegionLoop(state, localNs);
}
void BM_ShippedReadQFromA(benchmark::State &state) {
    reportRegionLoop(state, shippedNs);
}

class ShippedReadQ : public kovatest::TwoRegions {
  protected:
    void SetUp() override {
        setenv("KOVAPATH", KOVA_STAGE_DIR, 0); // the regions run the staged tree
        TwoRegions::SetUp();
    }
};

TEST_F(ShippedReadQ, Measure) {
    if (const char *n = std::getenv("KOVATEST_READS")) readsPerLoop = std::atol(n);
    addPrograms(KOVA_COMFS_PROGRAMS);
    addPrograms(std::string(KOVA_COMFS_PROGRAMS) + "/../conco_programs/COSTART.so");
    a_.addStanza("TD", kovatest::runningTransactionStanza("FSRA", "FSRQ"));
    b_.addStanza("TD", kovatest::transactionStanza("FSRB", "FSRQ"));
    envA_ = {{"KOVATEST_START", "FSRA"}, {"KOVATEST_READS", std::to_string(readsPerLoop)}};
    envB_ = {{"KOVATEST_READS", std::to_string(readsPerLoop)}};
    startBoth({"StartupProgList=COSTART"});
    ASSERT_FALSE(HasFatalFailure());
    std::ofstream(notesFile(a_), std::ios::app) << "go=1\n";
    ASSERT_TRUE(kovatest::eventually([&] { return notes(a_).count("done") == 1; }, std::chrono::seconds(600)))
        << consoles();
    auto a = notes(a_), b = notes(b_);
    ASSERT_EQ(a["start.resp"], "0") << consoles();
    shippedNs = std::atof(a["shipped.ns"].c_str()) / double(readsPerLoop);
    localNs = std::atof(b["local.ns"].c_str()) / double(readsPerLoop);
    ASSERT_GT(shippedNs, 0) << consoles();
    ASSERT_GT(localNs, 0) << consoles();
    benchmark::RegisterBenchmark("BM_BareLoopbackRoundTrip", BM_BareLoopbackRoundTrip);
    benchmark::RegisterBenchmark("BM_SixHopFloor", BM_SixHopFloor<benchhops::Floor::Layout::Threads>);
    benchmark::RegisterBenchmark("BM_SixHopFloor/processes",
                                 BM_SixHopFloor<benchhops::Floor::Layout::Processes>);
    benchmark::RegisterBenchmark("BM_LocalReadQInB", BM_LocalReadQInB)->UseManualTime()->Iterations(1);
    benchmark::RegisterBenchmark("BM_ShippedReadQFromA", BM_ShippedReadQFromA)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("shipped %.0f ns, local %.0f ns per READQ (goal: within local + 6 x bare)\n", shippedNs,
                localNs);
}

} // namespace
