/* A transaction that FEPQ starts after it left a browse of each kind open: a new transaction's NEXT finds
 * no browse of its own. When the test asks ("kill.wanted"), it then waits until the test has killed the
 * listener process ("kill.done") and asks the interface again. */
#include "fepiprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    PinCA_ArgBlock b;
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    for (i = 0; i < FP_KIND_COUNT; ++i)
        fp_browse(&FP_KINDS[i], FP_KINDS[i].next, "fepr.next", eib);
    utx_note("fepr.done", 1);
    if (!utx_await("kill.wanted", 0) || !utx_await("kill.done", 60)) return;
    b = kova_block(KOVA_FN_FEPI_SP_NOOP, 0);
    fp_run(&b, "afterkill.spnoop", eib);
    fp_browse(&FP_KINDS[1], FP_KINDS[1].start, "afterkill.start", eib);
    fp_browse(&FP_KINDS[1], FP_KINDS[1].end, "afterkill.end", eib);
    utx_note("afterkill.done", 1);
}
