// SupPR_Hyper: comparisons as unsigned numbers, the sign bit, bit operations across the word boundary, and
// arithmetic whose carries, borrows and wrap-arounds cross from one word into the other.
#include "sup/pr/suppr_hyper.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Checks 64-bit arithmetic done on a pair of 32-bit words against worked results, mostly held in
// tables of operands and expected values. Operands are built low word first, so 2^32 is H(0, 1).
// The operations that change a value write into their first argument and return its address, so
// the loops work on a copy of the table entry and check the returned pointer as well as the new
// words. Results are compared as text, which makes a failure print both words in hexadecimal.
SupPR_Hyper H(uint32_t low, uint32_t high) {
    return SupPR_Hyper{low, high};
}

// The text is 20 characters plus the terminator, so it fits the buffer whatever the words hold.
// H(0, 1) gives {00000000, 00000001}.
std::string show(const SupPR_Hyper &h) {
    char text[32];
    std::snprintf(text, sizeof text, "{%08X, %08X}", h.Low, h.High);
    return text;
}

bool same(const SupPR_Hyper &a, const SupPR_Hyper &b) {
    return a.Low == b.Low && a.High == b.High;
}

#define EXPECT_HYPER(actual, expected) EXPECT_EQ(show(actual), show(expected))

TEST(SupPRHyper, CompareIsUnsignedHighWordFirst) {
    struct {
        SupPR_Hyper a, b;
        int32_t result;
    } cases[] = {
        {H(0, 1), H(0xFFFFFFFF, 0), 1},
        {H(0xFFFFFFFF, 0), H(0, 1), -1},
        {H(0, 0x80000000), H(0xFFFFFFFF, 0x7FFFFFFF), 1}, // bit 63 is a magnitude, not a sign
        {H(1, 7), H(2, 7), -1},
        {H(2, 7), H(1, 7), 1},
        {H(0xDEADBEEF, 0x12345678), H(0xDEADBEEF, 0x12345678), 0},
        {H(0, 0), H(0, 0), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SupPR_HyperCompare(&c.a, &c.b), c.result) << show(c.a) << " vs " << show(c.b);
}

TEST(SupPRHyper, SignReadsBit63) {
    struct {
        SupPR_Hyper a;
        int32_t sign;
    } cases[] = {
        {H(5, 0), 1},
        {H(0, 0), 0},
        {H(0, 0x80000000), -1},
        {H(0, 1), 1},
        {H(0xFFFFFFFF, 0x7FFFFFFF), 1},
        {H(0xFFFFFFFF, 0xFFFFFFFF), -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SupPR_HyperSign(&c.a), c.sign) << show(c.a);
}

TEST(SupPRHyper, BitOperationsWorkOnBothWordsInPlace) {
    const SupPR_Hyper b = H(0x0F0F0000, 0x000000FF);
    // The OR shows both words at work: 00FF00FF with 0F0F0000 gives 0FFF00FF, and F0000001 with
    // 000000FF gives F00000FF. Each operation overwrites a, so it is loaded again before the AND
    // and the XOR.
    SupPR_Hyper a = H(0x00FF00FF, 0xF0000001);
    EXPECT_EQ(SupPR_HyperOr(&a, &b), &a);
    EXPECT_HYPER(a, H(0x0FFF00FF, 0xF00000FF));
    a = H(0x00FF00FF, 0xF0000001);
    EXPECT_EQ(SupPR_HyperAnd(&a, &b), &a);
    EXPECT_HYPER(a, H(0x000F0000, 0x00000001));
    a = H(0x00FF00FF, 0xF0000001);
    EXPECT_EQ(SupPR_HyperXor(&a, &b), &a);
    EXPECT_HYPER(a, H(0x0FF000FF, 0xF00000FE));
    // The second operand may be the first.
    EXPECT_HYPER(*SupPR_HyperXor(&a, &a), H(0, 0));
}

TEST(SupPRHyper, ShiftLeftCarriesIntoTheHighWordAndDropsBit63) {
    struct {
        SupPR_Hyper a;
        // Counts of 32 to 63 move low bits straight into the high word, and from 64 on nothing is
        // left. Shifting H(0x80000001, 0) by 33 takes bit 0 to bit 33, hence 2 in the high word,
        // while bit 31 would land on bit 64 and is lost.
        uint32_t n;
        SupPR_Hyper result;
    } cases[] = {
        {H(0x80000000, 0), 1, H(0, 1)},
        {H(0x12345678, 0x9ABCDEF0), 0, H(0x12345678, 0x9ABCDEF0)},
        {H(1, 0), 32, H(0, 1)},
        {H(1, 0), 63, H(0, 0x80000000)},
        {H(0x12345678, 0x9ABCDEF0), 4, H(0x23456780, 0xABCDEF01)},
        {H(0x80000001, 0), 33, H(0, 2)},
        {H(0xFFFFFFFF, 0xFFFFFFFF), 63, H(0, 0x80000000)},
        {H(0xFFFFFFFF, 0xFFFFFFFF), 64, H(0, 0)},
        {H(0xFFFFFFFF, 0xFFFFFFFF), 0xFFFFFFFF, H(0, 0)},
    };
    for (const auto &c : cases) {
        SupPR_Hyper a = c.a;
        EXPECT_EQ(SupPR_HyperShiftLeft(&a, c.n), &a);
        EXPECT_HYPER(a, c.result) << show(c.a) << " << " << c.n;
    }
}

TEST(SupPRHyper, SettersAndLowWord) {
    SupPR_Hyper h = H(0xAAAAAAAA, 0xBBBBBBBB);
    EXPECT_HYPER(*SupPR_HyperFromU32(&h, 0xFFFFFFFF), H(0xFFFFFFFF, 0));
    // A negative value fills the high word with ones, while FromU32 above clears it for the same
    // low word.
    EXPECT_HYPER(*SupPR_HyperFromI32(&h, -1), H(0xFFFFFFFF, 0xFFFFFFFF));
    EXPECT_HYPER(*SupPR_HyperFromI32(&h, INT32_MIN), H(0x80000000, 0xFFFFFFFF));
    EXPECT_HYPER(*SupPR_HyperFromI32(&h, 0x7FFFFFFF), H(0x7FFFFFFF, 0));
    EXPECT_EQ(SupPR_HyperSet(&h, 0x11112222, 0x33334444), &h);
    EXPECT_HYPER(h, H(0x33334444, 0x11112222)); // high first in the arguments, low first in the layout
    EXPECT_EQ(SupPR_HyperLow(&h), 0x33334444u);
}

TEST(SupPRHyper, AddSubtractMultiplyCarryAcrossWordsModulo64Bits) {
    enum Op { Add, Sub, Mul };
    struct {
        Op op;
        // Results are modulo 2^64. Multiplying 0xFFFFFFFF by itself gives 0xFFFFFFFE00000001, so
        // the upper half of that product has to reach the high word; taking 1 from 2^32 borrows
        // from the high word and leaves 0xFFFFFFFF.
        SupPR_Hyper a, b, result;
    } cases[] = {
        {Add, H(0xFFFFFFFF, 0), H(1, 0), H(0, 1)},
        {Add, H(0xFFFFFFFF, 0xFFFFFFFF), H(1, 0), H(0, 0)},
        {Add, H(0x0000FFFF, 0x0000FFFF), H(0x00010001, 0x00010000), H(0x00020000, 0x0001FFFF)},
        {Sub, H(0, 1), H(1, 0), H(0xFFFFFFFF, 0)},
        {Sub, H(0, 0), H(1, 0), H(0xFFFFFFFF, 0xFFFFFFFF)},
        {Sub, H(0x00010000, 5), H(0x00010000, 5), H(0, 0)},
        {Mul, H(0xFFFFFFFF, 0), H(2, 0), H(0xFFFFFFFE, 1)},
        {Mul, H(0xFFFFFFFF, 0), H(0xFFFFFFFF, 0), H(1, 0xFFFFFFFE)},
        {Mul, H(0, 1), H(0, 1), H(0, 0)}, // 2^64 wraps to 0
        {Mul, H(0xFFFFFFFF, 0xFFFFFFFF), H(0xFFFFFFFF, 0xFFFFFFFF), H(1, 0)},
        {Mul, H(0x9ABCDEF0, 0x12345678), H(10, 0), H(0x0B60B560, 0xB60B60B6)},
    };
    for (const auto &c : cases) {
        SupPR_Hyper a = c.a;
        SupPR_Hyper *back = c.op == Add   ? SupPR_HyperAdd(&a, &c.b)
                            : c.op == Sub ? SupPR_HyperSubtract(&a, &c.b)
                                          : SupPR_HyperMultiply(&a, &c.b);
        EXPECT_EQ(back, &a);
        EXPECT_HYPER(a, c.result) << "op " << c.op << " " << show(c.a) << ", " << show(c.b);
    }
}

TEST(SupPRHyper, DivideIsExactForEveryDivisor) {
    struct {
        SupPR_Hyper q, d, quotient, remainder;
    } cases[] = {
        {H(10, 0), H(3, 0), H(3, 0), H(1, 0)},
        {H(2, 0), H(3, 0), H(0, 0), H(2, 0)},
        {H(0x12345678, 0x9ABCDEF0), H(1, 0), H(0x12345678, 0x9ABCDEF0), H(0, 0)},
        {H(0, 1), H(0x10000, 0), H(0x10000, 0), H(0, 0)},
        {H(0xFFFFFFFF, 0xFFFFFFFF), H(10, 0), H(0x99999999, 0x19999999), H(5, 0)},
        // Divisors of 2^63 and more: the shifted remainder needs a 65th bit.
        {H(0xFFFFFFFF, 0xFFFFFFFF), H(0, 0x80000000), H(1, 0), H(0xFFFFFFFF, 0x7FFFFFFF)},
        {H(0xFFFFFFFF, 0xFFFFFFFF), H(1, 0x80000000), H(1, 0), H(0xFFFFFFFE, 0x7FFFFFFF)},
        {H(0xFFFFFFFE, 0xFFFFFFFF), H(0xFFFFFFFF, 0xFFFFFFFF), H(0, 0), H(0xFFFFFFFE, 0xFFFFFFFF)},
        {H(0xFFFFFFFF, 0xFFFFFFFF), H(0xFFFFFFFF, 0xFFFFFFFF), H(1, 0), H(0, 0)},
        // A zero divisor: every quotient bit set, the dividend left over.
        {H(1234, 5), H(0, 0), H(0xFFFFFFFF, 0xFFFFFFFF), H(1234, 5)},
    };
    for (const auto &c : cases) {
        // r starts with junk in both words, so a division that sets only part of the remainder
        // fails.
        SupPR_Hyper q = c.q, r = H(0xAAAA, 0xBBBB);
        EXPECT_EQ(SupPR_HyperDivide(&q, &c.d, &r), &q);
        EXPECT_HYPER(q, c.quotient) << show(c.q) << " / " << show(c.d);
        EXPECT_HYPER(r, c.remainder) << show(c.q) << " % " << show(c.d);
    }
    // The divisor may be the dividend itself.
    SupPR_Hyper q = H(77, 3), r;
    // Quotient and divisor share storage here, so a division that wrote quotient bits into q while
    // still reading the divisor from it would go wrong.
    SupPR_HyperDivide(&q, &q, &r);
    EXPECT_HYPER(q, H(1, 0));
    EXPECT_HYPER(r, H(0, 0));
}

TEST(SupPRHyper, NullArgumentsChangeNothing) {
    SupPR_Hyper a = H(1, 2);
    const SupPR_Hyper before = a;
    // A null operand compares as 0, the same answer as equality, so the result alone does not tell
    // the two apart.
    EXPECT_EQ(SupPR_HyperCompare(nullptr, &a), 0);
    EXPECT_EQ(SupPR_HyperSign(nullptr), 0);
    EXPECT_EQ(SupPR_HyperLow(nullptr), 0u);
    EXPECT_EQ(SupPR_HyperAdd(&a, nullptr), &a);
    EXPECT_EQ(SupPR_HyperOr(nullptr, &a), nullptr);
    EXPECT_EQ(SupPR_HyperShiftLeft(nullptr, 3), nullptr);
    // before equals a, so a division carried out despite the missing remainder would turn a into 1
    // and fail the check below.
    EXPECT_EQ(SupPR_HyperDivide(&a, &before, nullptr), &a);
    EXPECT_TRUE(same(a, before));
}

} // namespace
