/* Issues a command, then takes an access violation: a program check in application code. */
#include "pctest.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    (void)tran;
    (void)ca;
    (void)len;
    (void)label;
    pc_link("NOSUCH", NULL, 0);
    kova_test_note("asra.resp", (long)pc_resp(eib));
    volatile int *volatile wild = (volatile int *)(uintptr_t)8;
    *wild = 1;
    kova_test_note("asra.after", 1); /* not reached */
}
