// The 64-bit value SupPR_Hyper: an unsigned 64-bit number kept as two 32-bit words, low word first, so that
// it has the same layout in caller storage, region memory and stanza-converted entries on every platform.
// Every operation that changes a value works in place on its first argument and returns that argument.
// A null argument is never dereferenced: the value operations then change nothing, and the queries give 0.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct SupPR_Hyper {
    uint32_t Low;  // bits 31-0
    uint32_t High; // bits 63-32
};
KOVA_LAYOUT_SIZE(SupPR_Hyper, 8);
KOVA_LAYOUT_AT(SupPR_Hyper, Low, 0);
KOVA_LAYOUT_AT(SupPR_Hyper, High, 4);

// ---- comparisons and bit operations ----
// 1 when a > b, -1 when a < b, 0 when equal, as unsigned numbers.
KOVA_EXPORT int32_t SupPR_HyperCompare(const SupPR_Hyper *a, const SupPR_Hyper *b);
// The sign of a read as a signed 64-bit number: -1 when bit 63 is set, 1 when positive, 0 when zero.
KOVA_EXPORT int32_t SupPR_HyperSign(const SupPR_Hyper *a);
// a becomes a OR b, a AND b, a XOR b.
KOVA_EXPORT SupPR_Hyper *SupPR_HyperOr(SupPR_Hyper *a, const SupPR_Hyper *b);
KOVA_EXPORT SupPR_Hyper *SupPR_HyperAnd(SupPR_Hyper *a, const SupPR_Hyper *b);
KOVA_EXPORT SupPR_Hyper *SupPR_HyperXor(SupPR_Hyper *a, const SupPR_Hyper *b);
// a becomes a shifted left by n bits as one 64-bit number, zeros entering from the right; for n of 64 or more
// every bit is shifted out and a becomes 0.
KOVA_EXPORT SupPR_Hyper *SupPR_HyperShiftLeft(SupPR_Hyper *a, uint32_t n);

// ---- setting and reading ----
KOVA_EXPORT SupPR_Hyper *SupPR_HyperFromU32(SupPR_Hyper *h, uint32_t v);
// v sign-extended: High is 0xFFFFFFFF for a negative v.
KOVA_EXPORT SupPR_Hyper *SupPR_HyperFromI32(SupPR_Hyper *h, int32_t v);
KOVA_EXPORT SupPR_Hyper *SupPR_HyperSet(SupPR_Hyper *h, uint32_t high, uint32_t low);
KOVA_EXPORT uint32_t SupPR_HyperLow(const SupPR_Hyper *h);

// ---- arithmetic, unsigned and modulo 2^64 ----
KOVA_EXPORT SupPR_Hyper *SupPR_HyperAdd(SupPR_Hyper *a, const SupPR_Hyper *b);
KOVA_EXPORT SupPR_Hyper *SupPR_HyperSubtract(SupPR_Hyper *a, const SupPR_Hyper *b);
KOVA_EXPORT SupPR_Hyper *SupPR_HyperMultiply(SupPR_Hyper *a, const SupPR_Hyper *b);
// q becomes q / d and r the remainder; exact for every divisor. A divisor of 0 leaves q with all bits set and
// r equal to the dividend. When r and q are the same value it ends as the remainder. Returns q.
KOVA_EXPORT SupPR_Hyper *SupPR_HyperDivide(SupPR_Hyper *q, const SupPR_Hyper *d, SupPR_Hyper *r);
