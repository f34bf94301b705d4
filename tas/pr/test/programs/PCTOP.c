/* Links to PCXA with its COMMAREA and reports what the EIB shows after the LINK. */
#include "pctest.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    (void)tran;
    (void)label;
    kova_test_note("top.calen", pc_calen(eib));
    pc_link("PCXA", ca, (int16_t)len);
    kova_test_note("top.resp", (long)pc_resp(eib));
    kova_test_note("top.calen.after", pc_calen(eib));
    pc_return();
    kova_test_note("top.after.return", 1); /* not reached */
}
