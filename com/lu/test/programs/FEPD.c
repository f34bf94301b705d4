/* A start-up program over pool P1 of target T1 (APPL1) on nodes N1 and N2: with both connections busy, FEV1
 * waits for T1 and then FEV2 for any target; FREE HOLD of one conversation serves FEV1, the longer waiting;
 * SET TASK PURGE ends FEV2's wait. FEPZ, started last, keeps P1 busy while FEV3 waits for the shutdown. */
#include "fepiprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static char c1[9], c2[9];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);

    fp_install(eib);
    utx_note("acquired", fp_await_acquired("N1") && fp_await_acquired("N2"));

    fp_allocate("alloc.c1", "P1", "T1", -1, c1, eib);
    fp_allocate("alloc.c2", "P1", NULL, -1, c2, eib);
    fp_start("start.fev1", "FEV1", eib);
    utx_note("waiting.1", fp_await_waiting(1));
    fp_start("start.fev2", "FEV2", eib);
    utx_note("waiting.2", fp_await_waiting(2));
    fp_free("free.c2", c2, 1u << KOVA_BIT_FEPI_FREE_HOLD, eib);
    utx_note("fev1.seen", utx_await("FEV1.after", 30));
    utx_note("waiting.after.free", fp_await_waiting(1));

    fp_purge("purge.fev2", "FEV2.task", 236, eib); /* PURGE */
    utx_note("fev2.seen", utx_await("FEV2.after", 30));

    fp_free("free.c1", c1, 0, eib);
    fp_start("start.fepz", "FEPZ", eib);
    utx_note("fepd.done", 1);
}
