// Ours beside the bare primitive in one run: each iteration does both once and times both, the one that goes
// first alternating, so that on a shared machine the two see the same load; the ratio is the figure to read.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace benchpair {

struct Pair {
    double bare = 0, ours = 0;
    uint64_t turn = 0;
    template <typename B, typename O> void run(B &&bareWork, O &&ourWork) {
        if (turn++ % 2 == 0) {
            bare += timed(bareWork);
            ours += timed(ourWork);
        } else {
            ours += timed(ourWork);
            bare += timed(bareWork);
        }
    }
    template <typename F> static double timed(F &&f) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    }
    // Counters "bare_us", "<ours>_us" and "ratio" (ours over bare).
    void report(benchmark::State &state, const std::string &oursName) const {
        const double n = double(state.iterations());
        state.counters["bare_us"] = bare / n;
        state.counters[oursName + "_us"] = ours / n;
        state.counters["ratio"] = ours / bare;
    }
};

} // namespace benchpair
