/* An application task beside the test's driver. FKAL allocates a conversation of P1 and ends without freeing
 * it; FKTK takes the conversation noted under "pass.id" with ALLOCATE PASSCONVID, notes its state and frees
 * it; FKSD holds P1's conversation and waits for another until the normal shutdown wakes it, then tries FEPI
 * START and FREE PASS. */
#include "fepiprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static char convid[16];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);

    if (memcmp(tran, "FKAL", 4) == 0) {
        fp_allocate("fkal.alloc", "P1", NULL, -1, convid, eib);
        utx_note("fkal.done", 1);
        return;
    }
    if (memcmp(tran, "FKSD", 4) == 0) {
        static char other[16];
        PinCA_ArgBlock b;
        fp_allocate("fksd.alloc", "P1", NULL, -1, convid, eib);
        fp_allocate("fksd.wait", "P1", NULL, -1, other, eib);
        b = fp_conv(KOVA_FN_FEPI_START, KOVA_BIT_FEPI_START_CONVID, convid, 1u << KOVA_BIT_FEPI_START_TRANSID);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_START_TRANSID], "DATA");
        fp_run(&b, "fksd.start", eib);
        fp_free("fksd.pass", convid, 1u << KOVA_BIT_FEPI_FREE_PASS, eib);
        utx_note("fksd.state", fp_state("N1"));
        fp_free("fksd.free", convid, 0, eib);
        utx_note("fksd.done", 1);
        return;
    }
    fp_read_note("pass.id", convid, sizeof convid);
    fp_take("fktk.take", convid, eib);
    utx_note("fktk.state", fp_state("N1"));
    fp_free("fktk.free", convid, 0, eib);
    utx_note("fktk.done", 1);
}
