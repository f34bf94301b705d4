/* Gets the linking program's COMMAREA itself, marks it and transfers to PCXB with a COMMAREA of its own. */
#include "pctest.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static char mine[8];
    (void)tran;
    (void)label;
    (void)eib;
    kova_test_note_ptr("xa.ca", ca);
    kova_test_note("xa.len", (long)len);
    ((char *)ca)[0] = 'A';
    memcpy(mine, "XB-DATA", 8);
    kova_test_note_ptr("xa.mine", mine);
    pc_xctl("PCXB", mine, 8);
    kova_test_note("xa.after.xctl", 1); /* not reached */
}
