// Function tokens: a process token names its function only in the process that made it; a fixed token is
// bound at load time, so a child process started from the same program resolves it to the same function.
#include "base/functoken.h"

#include "test/support/kovatest.h"

#include <gtest/gtest.h>

namespace functoken_test {

int first(int v) {
    return v + 1;
}
int second(int v) {
    return v + 2;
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
