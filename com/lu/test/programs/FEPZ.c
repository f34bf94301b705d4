/* Keeps pool P1's last connection busy while FEV3 waits for it, until the test says that the region is
 * shutting down ("fepz.end"). */
#include "fepiprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static char convid[9];
    PinCA_ArgBlock b;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("z.task", fp_task_number(eib));
    fp_allocate("z.alloc", "P1", NULL, -1, convid, eib);
    b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], "FEV3");
    fp_run(&b, "z.start.fev3", eib);
    utx_note("z.waiting", fp_await_waiting(1));
    utx_await("fepz.end", 60);
}
