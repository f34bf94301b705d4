/* Reports the COMMAREA of an XCTL that passed the level's own copy with a larger length, then returns. */
#include "pctest.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const unsigned char *p = (const unsigned char *)ca;
    (void)tran;
    (void)label;
    (void)eib;
    kova_test_note_ptr("xc.ca", ca);
    kova_test_note("xc.len", (long)len);
    kova_test_note("xc.text", memcmp(p, "XB-DATA", 8) == 0 && p[8] == 0 && p[11] == 0);
    pc_return();
}
