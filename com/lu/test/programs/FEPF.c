/* A start-up program over pool P1 that starts FEPG once both connections are acquired. With
 * KOVATEST_HOLD_START set it ends only after FEPG, so that FEPG's force purges come while the region starts. */
#include "fepiprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    PinCA_ArgBlock b;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    fp_install(eib);
    utx_note("acquired", fp_await_acquired("N1") && fp_await_acquired("N2"));
    b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], "FEPG");
    fp_run(&b, "start.fepg", eib);
    if (getenv("KOVATEST_HOLD_START") != NULL) utx_note("fepg.before.start.end", utx_await("fepg.done", 90));
}
