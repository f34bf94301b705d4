/* PERFORM SHUTDOWN, IMMEDIATE when KOVATEST_IMMEDIATE is set: notes the answer under the transaction that
 * ran it ("shut.<tran>.resp", ".resp2"). */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char key[32];
    const uint32_t mask = getenv("KOVATEST_IMMEDIATE") != NULL ? 1u << KOVA_BIT_PERFORM_SHUTDOWN_IMMEDIATE : 0;
    PinCA_ArgBlock b = kova_block(KOVA_FN_PERFORM_SHUTDOWN, mask);
    (void)ca;
    (void)len;
    (void)label;
    kova_api_exec_c(&b);
    snprintf(key, sizeof key, "shut.%.4s.resp", tran);
    utx_note(key, (long)utx_resp(eib));
    snprintf(key, sizeof key, "shut.%.4s.resp2", tran);
    utx_note(key, (long)kova_eib_word(eib, KOVA_EIB_RESP2));
}
