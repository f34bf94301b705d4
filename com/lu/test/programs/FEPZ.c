/* Keeps pool P1's last connection busy while FEV3 waits for it, until the test says that the region is
 * shutting down ("fepz.end"). */
#include "fepiprog.h"

static long waiting(void) {
    int32_t n = -1;
    PinCA_ArgBlock q = kova_block(KOVA_FN_FEPI_INQUIRE_POOL, 1u << KOVA_BIT_FEPI_INQUIRE_POOL_POOL |
                                                                 1u << KOVA_BIT_FEPI_INQUIRE_POOL_WAITCONVNUM |
                                                                 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(q.ArgValues[KOVA_BIT_FEPI_INQUIRE_POOL_POOL], "P1");
    kova_slot_set_ptr(q.ArgValues[KOVA_BIT_FEPI_INQUIRE_POOL_WAITCONVNUM], &n);
    kova_api_exec_c(&q);
    return n;
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static char convid[9];
    PinCA_ArgBlock b;
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    fp_allocate("z.alloc", "P1", NULL, -1, convid, eib);
    b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], "FEV3");
    fp_run(&b, "z.start.fev3", eib);
    for (i = 0; i < 1500 && waiting() != 1; ++i) usleep(20000);
    utx_note("z.waiting", waiting());
    utx_await("fepz.end", 60);
}
