/* Takes an access violation before its first command: the task is still in region code. */
#include "pctest.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    (void)tran;
    (void)ca;
    (void)eib;
    (void)len;
    (void)label;
    volatile int *volatile wild = (volatile int *)(uintptr_t)8;
    *wild = 1;
}
