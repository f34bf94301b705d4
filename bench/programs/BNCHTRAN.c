/* The whole-transaction benchmark's program: one ASSIGN, then RETURN. The region's servers and the bare
 * workers call this same entry. Run as "BNCW" it first does some tens of microseconds of work of its own, so
 * that a throughput row shows whether the servers' share of an item grows with their number. */
#include "kova_api.h"

#include <string.h>

enum { WORK_STEPS = 10000 }; /* about 25 us on a 2.6 GHz core: a chain of dependent shifts */

static void work(void) {
    volatile uint64_t sink;
    uint64_t x = 88172645463325252ull;
    int i;
    for (i = 0; i < WORK_STEPS; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
    }
    sink = x;
    (void)sink;
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char abcode[4];
    PinCA_ArgBlock b;
    (void)ca;
    (void)len;
    (void)label;
    if (KOVA_ARM_RUN_FRAME(eib) == -1) return; /* the RETURN completed */
    if (tran != NULL && memcmp(tran, "BNCW", 4) == 0) work();
    b = kova_block(KOVA_FN_ASSIGN, 0);
    b.ArgTypes[0] = KOVA_OP_ABCODE;
    kova_slot_set_ptr(b.ArgValues[0], abcode);
    b.ArgCount = 1;
    kova_api_exec_c(&b);
    b = kova_block(KOVA_FN_RETURN, 0);
    kova_api_exec_c(&b);
}
