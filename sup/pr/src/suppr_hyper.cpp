// SupPR_Hyper operations. The two words are joined into one native 64-bit number, worked on with the
// machine's own unsigned arithmetic (exact, and modulo 2^64 where the type wraps) and split again.
// Not traced: these sit inside the loops of key-mask, time and statistics code.
#include "sup/pr/suppr_hyper.h"

namespace {

uint64_t join(const SupPR_Hyper *h) {
    return (uint64_t(h->High) << 32) | h->Low;
}

SupPR_Hyper *store(SupPR_Hyper *h, uint64_t v) {
    h->Low = uint32_t(v);
    h->High = uint32_t(v >> 32);
    return h;
}

} // namespace

KOVA_EXPORT int32_t SupPR_HyperCompare(const SupPR_Hyper *a, const SupPR_Hyper *b) {
    if (a == nullptr || b == nullptr) return 0;
    const uint64_t x = join(a), y = join(b);
    return x > y ? 1 : x < y ? -1 : 0;
}

KOVA_EXPORT int32_t SupPR_HyperSign(const SupPR_Hyper *a) {
    if (a == nullptr) return 0;
    if (a->High & 0x80000000u) return -1;
    return join(a) != 0 ? 1 : 0;
}

KOVA_EXPORT SupPR_Hyper *SupPR_HyperOr(SupPR_Hyper *a, const SupPR_Hyper *b) {
    return a == nullptr || b == nullptr ? a : store(a, join(a) | join(b));
}

KOVA_EXPORT SupPR_Hyper *SupPR_HyperAnd(SupPR_Hyper *a, const SupPR_Hyper *b) {
    return a == nullptr || b == nullptr ? a : store(a, join(a) & join(b));
}

KOVA_EXPORT SupPR_Hyper *SupPR_HyperXor(SupPR_Hyper *a, const SupPR_Hyper *b) {
    return a == nullptr || b == nullptr ? a : store(a, join(a) ^ join(b));
}

KOVA_EXPORT SupPR_Hyper *SupPR_HyperShiftLeft(SupPR_Hyper *a, uint32_t n) {
    if (a == nullptr) return a;
    // A native shift by 64 or more is undefined, not zero.
    return store(a, n < 64 ? join(a) << n : 0);
}

KOVA_EXPORT SupPR_Hyper *SupPR_HyperFromU32(SupPR_Hyper *h, uint32_t v) {
    return h == nullptr ? h : store(h, v);
}

KOVA_EXPORT SupPR_Hyper *SupPR_HyperFromI32(SupPR_Hyper *h, int32_t v) {
    return h == nullptr ? h : store(h, uint64_t(int64_t(v)));
}

KOVA_EXPORT SupPR_Hyper *SupPR_HyperSet(SupPR_Hyper *h, uint32_t high, uint32_t low) {
    if (h == nullptr) return h;
    h->Low = low;
    h->High = high;
    return h;
}

KOVA_EXPORT uint32_t SupPR_HyperLow(const SupPR_Hyper *h) {
    return h == nullptr ? 0 : h->Low;
}

KOVA_EXPORT SupPR_Hyper *SupPR_HyperAdd(SupPR_Hyper *a, const SupPR_Hyper *b) {
    return a == nullptr || b == nullptr ? a : store(a, join(a) + join(b));
}

KOVA_EXPORT SupPR_Hyper *SupPR_HyperSubtract(SupPR_Hyper *a, const SupPR_Hyper *b) {
    return a == nullptr || b == nullptr ? a : store(a, join(a) - join(b));
}

KOVA_EXPORT SupPR_Hyper *SupPR_HyperMultiply(SupPR_Hyper *a, const SupPR_Hyper *b) {
    return a == nullptr || b == nullptr ? a : store(a, join(a) * join(b));
}

KOVA_EXPORT SupPR_Hyper *SupPR_HyperDivide(SupPR_Hyper *q, const SupPR_Hyper *d, SupPR_Hyper *r) {
    if (q == nullptr || d == nullptr || r == nullptr) return q;
    const uint64_t dividend = join(q), divisor = join(d);
    // Shift-and-subtract with a zero divisor takes the subtraction at every step: all quotient bits set and
    // the whole dividend left over.
    const uint64_t quotient = divisor != 0 ? dividend / divisor : ~uint64_t(0);
    const uint64_t remainder = divisor != 0 ? dividend % divisor : dividend;
    store(q, quotient);
    store(r, remainder);
    return q;
}
