/* The abend exit program of PCHAB: notes the COMMAREA it was given and returns. */
#include "pctest.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    (void)tran;
    (void)label;
    kova_test_note("hax.ca", (long)(uintptr_t)ca);
    kova_test_note("hax.len", (long)len);
    kova_test_note("hax.calen", (long)pc_calen(eib));
}
