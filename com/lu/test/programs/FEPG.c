/* Started by FEPF: it holds one connection of P1 and starts FEPZ, which holds the other and starts FEV3 to
 * wait for one; then it force-purges the waiter FEV3 and the holder FEPZ and allocates the connection FEPZ
 * held. */
#include "fepiprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static char c1[9], again[9];
    PinCA_ArgBlock b;
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    fp_allocate("alloc.c1", "P1", NULL, -1, c1, eib);
    b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], "FEPZ");
    fp_run(&b, "start.fepz", eib);
    utx_note("z.seen", utx_await("z.waiting", 30));

    fp_purge("purge.fev3", "FEV3.task", 237, eib); /* FORCEPURGE */
    utx_note("waiting.after.purge", fp_await_waiting(0));
    fp_purge("purge.fepz", "z.task", 237, eib);
    /* The connection FEPZ held has no conversation once its server has gone, and serves a new allocation. */
    for (i = 0; i < 1500 && fp_state("N1") != 556 && fp_state("N2") != 556; ++i)
        usleep(20000);
    utx_note("one.free", fp_state("N1") == 556 || fp_state("N2") == 556);
    fp_allocate("alloc.again", "P1", NULL, 10, again, eib);
    fp_free("free.again", again, 0, eib);
    fp_free("free.c1", c1, 0, eib);
    utx_note("fepg.done", 1);
}
