// Function tokens: a process token names its function only in the process that made it; a fixed token is
// bound at load time, so a child process started from the same program resolves it to the same function.
#include "base/functoken.h"

#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace functoken_test {

int first(int v) {
    return v + 1;
}
int second(int v) {
    return v + 2;
}

template <int N> int nth(int v) {
    return v + N;
}
template <int... N> std::array<KovaFT_Function, sizeof...(N)> functionsOf(std::integer_sequence<int, N...>) {
    return {reinterpret_cast<KovaFT_Function>(nth<N + 100>)...};
}

constexpr uint32_t FIXED = KOVA_FUNCTOKEN(127, 7);
KOVA_FUNCTOKEN_FIXED(functoken_test_fixed, FIXED, second);

} // namespace functoken_test

using namespace functoken_test;

KOVATEST_CHILD(functoken_fixed) {
    auto *f = KovaFT_As<int(int)>(FIXED);
    KOVATEST_CHILD_CHECK(f != nullptr);
    return f(40);
}

TEST(SupOSFuncToken, ProcessTokensAreStableAndResolveBackOnlyWhenMade) {
    EXPECT_EQ(KovaFT_TokenOf<int(int)>(nullptr), 0u);
    EXPECT_EQ(KovaFT_Resolve(0), nullptr);
    const uint32_t a = KovaFT_TokenOf(first), b = KovaFT_TokenOf(second);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(KovaFT_TokenOf(first), a);
    EXPECT_NE(a & 0x80000000u, 0u);
    EXPECT_EQ(KovaFT_As<int(int)>(a)(1), 2);
    EXPECT_EQ(KovaFT_As<int(int)>(b)(1), 3);
    EXPECT_EQ(KovaFT_Resolve(0x80000000u | 4000), nullptr);     // never handed out
    EXPECT_EQ(KovaFT_Resolve(KOVA_FUNCTOKEN(127, 8)), nullptr); // fixed, never bound
}

TEST(SupOSFuncToken, FixedTokenMeansTheSameFunctionInAnotherProcess) {
    EXPECT_EQ(KovaFT_As<int(int)>(FIXED)(1), 3);
    EXPECT_EQ(KovaFT_BindFixed(FIXED, reinterpret_cast<KovaFT_Function>(first)), FIXED); // refused: kept
    EXPECT_EQ(KovaFT_As<int(int)>(FIXED)(1), 3);
    EXPECT_EQ(kovatest::runChild("functoken_fixed"), 42);
}

// Threads asking at once for the tokens of functions that have none yet, each in its own order: one token a
// function, the same in every thread, another for every other function.
TEST(SupOSFuncToken, ThreadsAskingAtOnceGetOneTokenAFunction) {
    const auto functions = functionsOf(std::make_integer_sequence<int, 64>{});
    constexpr int THREADS = 8;
    std::vector<std::array<uint32_t, 64>> seen(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < functions.size(); ++i) {
                const size_t k = (i * 7 + size_t(t) * 13) % functions.size();
                seen[size_t(t)][k] = KovaFT_Token(functions[k]);
            }
        });
    for (auto &thread : threads)
        thread.join();
    std::set<uint32_t> distinct;
    for (size_t k = 0; k < functions.size(); ++k) {
        for (int t = 1; t < THREADS; ++t)
            EXPECT_EQ(seen[size_t(t)][k], seen[0][k]) << "function " << k << ", thread " << t;
        EXPECT_EQ(KovaFT_Resolve(seen[0][k]), functions[k]);
        distinct.insert(seen[0][k]);
    }
    EXPECT_EQ(distinct.size(), functions.size());
}
