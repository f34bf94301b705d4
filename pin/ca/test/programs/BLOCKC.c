/* kova_block as a C program's compiler makes it: the test loads this object and calls its checks. */
#include "kova_api.h"

#include <stddef.h>

/* The offset of the first byte that is not a fresh block's (little-endian: the function code, StatementNo -1,
 * the option bits, all else zero), or -1. */
static int firstWrong(const PinCA_ArgBlock *b, int16_t fn, uint32_t mask) {
    const uint8_t *got = (const uint8_t *)b;
    const size_t bits = offsetof(PinCA_ArgBlock, OpMask);
    for (size_t i = 0; i < sizeof *b; ++i) {
        uint8_t want = 0;
        if (i < 2)
            want = (uint8_t)((uint16_t)fn >> (8 * i));
        else if (i < 4)
            want = 0xFF;
        else if (i >= bits && i < bits + 4)
            want = (uint8_t)(mask >> (8 * (i - bits)));
        if (got[i] != want) return (int)i;
    }
    return -1;
}

/* Leaves the stack below its caller's frame full of another command's bytes. */
__attribute__((noinline)) static void dirtyStack(void) {
    volatile uint8_t junk[4 * sizeof(PinCA_ArgBlock)];
    for (size_t i = 0; i < sizeof junk; ++i)
        junk[i] = 0xA5;
}

__attribute__((noinline)) static int madeOnDirtyStack(void) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_REWRITE, 1u << KOVA_BIT_REWRITE_FROM);
    return firstWrong(&b, KOVA_FN_REWRITE, 1u << KOVA_BIT_REWRITE_FROM);
}

/* The offset of the first byte of a block that is not as a fresh one's (fn and mask set, StatementNo -1, all
 * else zero), -2 when fn or mask was not evaluated exactly once, else -1: a block assigned over one that held
 * another command's slots, types, count and caller area, then one made on a stack that held them. */
int blockc_first_wrong(void) {
    PinCA_ArgBlock b;
    int16_t fn = KOVA_FN_READ;
    uint32_t mask = 0x80000005u;
    int wrong;
    memset(&b, 0xA5, sizeof b);
    b = kova_block(fn++, mask++);
    if (fn != KOVA_FN_READ + 1 || mask != 0x80000006u) return -2;
    wrong = firstWrong(&b, KOVA_FN_READ, 0x80000005u);
    if (wrong != -1) return wrong;
    dirtyStack();
    return madeOnDirtyStack();
}
