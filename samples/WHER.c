/* Transaction WHER: tells at the terminal where it ran, by the balance of ACCT0003 in the ACCOUNTS of its
 * region (the demo's two regions hold different ones). A region that defines WHER as the partner's
 * (RemoteSysId) routes it there when its terminal user types it: WHER runs in the partner, and its SEND TEXT
 * comes back to the user's terminal. */
#include "sample.h"

void main(const char *tranid, void *commarea, void *eib, uint32_t commlen, int16_t label) {
    sample_account a;
    char text[120];
    const char *terminal = (const char *)eib + KOVA_EIB_TRMID;
    (void)tranid, (void)commarea, (void)commlen, (void)label;
    if (sample_read_account(eib, "ACCT0003", &a, 0) == 0)
        snprintf(text, sizeof text, "WHER ran for terminal %.4s where ACCT0003 holds %ld", terminal,
                 sample_balance(&a));
    else
        snprintf(text, sizeof text, "WHER ran for terminal %.4s where ACCT0003 is not on file", terminal);
    sample_send_text(eib, text);
}
