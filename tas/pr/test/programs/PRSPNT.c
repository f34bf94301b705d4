/* Takes a SYNCPOINT, notes its EIBRESP under the transaction id, and returns. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char key[32];
    (void)ca;
    (void)len;
    (void)label;
    PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, 0);
    kova_api_exec_c(&b);
    snprintf(key, sizeof key, "syncpoint.%.4s", tran);
    utx_note(key, (long)utx_resp(eib));
}
