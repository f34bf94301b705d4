// The frame of the benchmarks over two real regions A and B of the staged tree on the loopback network (the
// intersystem tests' pair fixture): the regions' programs time their own loops and write the loops'
// nanoseconds as notes; the measuring test reads them and reports each per round as a benchmark row of its
// own, beside the bare loopback round trips this process times itself and their floors (bench_hops.h), all in
// one run.
#pragma once

#include "bench/bench_echo.h"
#include "bench/bench_hops.h"
#include "test/support/tworegions.h"

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace benchregions {

// The rounds of a loop: environment variable name, 2000 when it is not set.
inline long rounds(const char *name) {
    const char *n = std::getenv(name);
    return n != nullptr ? std::atol(n) : 2000;
}

// A bare loopback round trip of Request bytes out and Reply bytes back.
template <size_t Request, size_t Reply> void BM_BareLoopbackRoundTrip(benchmark::State &state) {
    static const int fd = benchecho::loopbackConnection(Request, Reply);
    benchecho::roundTrips(state, fd, Request, Reply);
}

// A bare loopback one-way of Request bytes, timed from its send until the whole of it has come.
template <size_t Request> void BM_BareLoopbackOneWay(benchmark::State &state) {
    static const int fd = benchecho::loopbackConnection(Request, 8, true);
    benchecho::oneWays(state, fd, Request);
}

// The same round trip through the six thread hand-overs a shipped request makes, in this process's threads
// or over four processes as the regions' are.
template <size_t Request, size_t Reply, benchhops::Floor::Layout Layout>
void BM_SixHopFloor(benchmark::State &state) {
    static benchhops::Floor *const floor = new benchhops::Floor(Request, Reply, Layout);
    benchhops::roundTrips(state, *floor);
}

// A loop a region timed, reported per round.
inline void BM_RegionLoop(benchmark::State &state, const double *ns, long rounds) {
    for (auto _ : state)
        state.SetIterationTime(*ns / 1e9);
    state.counters["rounds"] = double(rounds);
}
inline void registerRegionLoop(const char *name, const double *ns, long rounds) {
    benchmark::RegisterBenchmark(name, BM_RegionLoop, ns, rounds)->UseManualTime()->Iterations(1);
}

// Runs the registered rows with the program's --benchmark_ flags (its repetitions, its JSON output for the
// table of all benchmarks), which the test main leaves in the argument vector.
inline void runSpecified() {
    std::vector<std::string> args = ::testing::internal::GetArgvs();
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    int argc = int(argv.size());
    benchmark::Initialize(&argc, argv.data());
    benchmark::RunSpecifiedBenchmarks();
}

// The rows of a shipped command (command: its name in the rows) beside the same command run locally in the
// partner, a bare round trip of Request and Reply bytes and its six-hop floors, run and summed up (goal:
// shipped within local + 6 x bare).
template <size_t Request, size_t Reply>
void runShippedBesideLocal(const std::string &command, const double *localNs, const double *shippedNs,
                           long rounds) {
    using enum benchhops::Floor::Layout;
    benchmark::RegisterBenchmark("BM_BareLoopbackRoundTrip", BM_BareLoopbackRoundTrip<Request, Reply>);
    benchmark::RegisterBenchmark("BM_SixHopFloor", BM_SixHopFloor<Request, Reply, Threads>);
    benchmark::RegisterBenchmark("BM_SixHopFloor/processes", BM_SixHopFloor<Request, Reply, Processes>);
    registerRegionLoop(("BM_Local" + command + "InB").c_str(), localNs, rounds);
    registerRegionLoop(("BM_Shipped" + command + "FromA").c_str(), shippedNs, rounds);
    runSpecified();
    std::printf("shipped %.0f ns, local %.0f ns per %s (goal: within local + 6 x bare)\n", *shippedNs,
                *localNs, command.c_str());
}

class RegionPair : public kovatest::TwoRegions {
  protected:
    void SetUp() override {
        setenv("KOVAPATH", KOVA_STAGE_DIR, 0); // the regions run the staged tree
        TwoRegions::SetUp();
    }
    // The function-shipping test programs and the start-up program COSTART in both regions.
    void addShippingPrograms() {
        addPrograms(KOVA_COMFS_PROGRAMS);
        addPrograms(std::string(KOVA_COMFS_PROGRAMS) + "/../conco_programs/COSTART.so");
    }
    // Starts both (the start-up program COSTART) and waits for B's own loop ("bdone") first, so that the two
    // regions' loops do not share the processors; then says "go" to A and waits for its "done".
    void runBThenA() {
        startBoth({"StartupProgList=COSTART"});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(awaitNote(b_, "bdone")) << consoles();
        std::ofstream(notesFile(a_), std::ios::app) << "go=1\n";
        ASSERT_TRUE(awaitNote(a_, "done")) << consoles();
    }
    // Whether region r notes key within 10 minutes (a loop of many rounds on a loaded machine).
    bool awaitNote(const kovatest::RegionRun &r, const std::string &key) {
        return kovatest::eventually([&] { return notes(r).count(key) == 1; }, std::chrono::seconds(600));
    }
    // Region r's note key (a loop's nanoseconds) per round of n; fails the test when the loop failed.
    double perRound(const kovatest::RegionRun &r, const std::string &key, long n) {
        const double ns = std::atof(notes(r)[key].c_str()) / double(n);
        EXPECT_GT(ns, 0) << key << "\n" << consoles();
        return ns;
    }
};

} // namespace benchregions
