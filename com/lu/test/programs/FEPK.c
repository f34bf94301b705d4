/* An application task beside the test's start-up program. FKAL allocates a conversation of P1 and ends
 * without freeing it; FKTK takes the conversation noted under "pass.id" with ALLOCATE PASSCONVID, notes its
 * state and frees it. */
#include "fepiprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static char convid[16];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);

    if (memcmp(tran, "FKAL", 4) == 0) {
        fp_allocate("fkal.alloc", "P1", NULL, -1, convid, eib);
        utx_note("fkal.done", 1);
        return;
    }
    fp_read_note("pass.id", convid, sizeof convid);
    fp_take("fktk.take", convid, eib);
    utx_note("fktk.state", fp_state("N1"));
    fp_free("fktk.free", convid, 0, eib);
    utx_note("fktk.done", 1);
}
