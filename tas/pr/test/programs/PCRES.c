/* A static counter: a program kept loaded counts on, a program loaded again starts over. */
#include "pctest.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static long counter;
    (void)tran;
    (void)ca;
    (void)eib;
    (void)len;
    (void)label;
    kova_test_note("counter", ++counter);
}
