/* Issues a command and then loops until the task is purged. */
#include "pctest.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    volatile unsigned long spins = 0;
    (void)tran;
    (void)ca;
    (void)len;
    (void)label;
    (void)eib;
    pc_link("NOSUCH", NULL, 0);
    kova_test_note("loop.started", 1);
    for (;;)
        ++spins;
}
