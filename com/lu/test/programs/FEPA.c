/* Started by FEPC while both connections of P1 are busy: a conversation of another task answers 240, an
 * ALLOCATE POOL waits until FEPC frees one, a second with TIMEOUT 2 ends after about 2 s with 213; the task
 * then ends without freeing what it allocated. */
#include "fepiprog.h"

#include <string.h>
#include <time.h>

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static char convid[9], theirs[16];
    struct timespec t0, t1;
    PinCA_ArgBlock b;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);

    fp_read_note("alloc.c1.id", theirs, sizeof theirs);
    b = fp_conv(KOVA_FN_FEPI_FREE, KOVA_BIT_FEPI_FREE_CONVID, theirs, 0);
    fp_run(&b, "a.free.theirs", eib);
    b = fp_conv(KOVA_FN_FEPI_EXTRACT_CONV, KOVA_BIT_FEPI_EXTRACT_CONV_CONVID, theirs, 0);
    fp_run(&b, "a.extract.theirs", eib);

    b = kova_block(KOVA_FN_FEPI_ALLOCATE_POOL, 1u << KOVA_BIT_FEPI_ALLOCATE_POOL_POOL | 1u << KOVA_BIT_FEPI_ALLOCATE_POOL_CONVID);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_ALLOCATE_POOL_POOL], "P1");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_ALLOCATE_POOL_CONVID], convid);
    fp_run(&b, "a.alloc.wait", eib);
    utx_note_text("a.alloc.wait.id", convid);

    b.OpMask |= 1u << KOVA_BIT_FEPI_ALLOCATE_POOL_TIMEOUT;
    kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_ALLOCATE_POOL_TIMEOUT], 2);
    clock_gettime(CLOCK_MONOTONIC, &t0);
    fp_run(&b, "a.alloc.timeout", eib);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    utx_note("a.alloc.timeout.ms", (long)((t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000));
    utx_note("fepa.done", 1);
}
