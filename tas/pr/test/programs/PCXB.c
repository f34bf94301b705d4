/* The target of PCXA's XCTL: reports the COMMAREA it got and then XCTLs to PCXC with that same storage and a
 * larger length. */
#include "pctest.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    (void)tran;
    (void)label;
    kova_test_note_ptr("xb.ca", ca);
    kova_test_note("xb.len", (long)len);
    kova_test_note("xb.calen", pc_calen(eib));
    kova_test_note("xb.text", memcmp(ca, "XB-DATA", 8) == 0);
    pc_xctl("PCXC", ca, 12);
}
