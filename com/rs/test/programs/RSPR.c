/* The remote scheduler's two-region programs. RSST (in B) STARTs RT03 on terminal T001, which region A owns,
 * and notes the response; RSSU STARTs it on T002, which A does not define. RT03 (in A) writes to its terminal what started it and notes each run. CHAT (in A)
 * installs the emulator's terminal under the id T001 from the first model offered; the sign-off SGND runs the
 * same program with the uninstall form, which needs no answer. */
#include "kovanotes.h"
#include "kovaterminal.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const uint8_t *e = (const uint8_t *)eib;
    char text[80];
    (void)label;
    if (strcmp(tran, "CHAT") == 0 || strcmp(tran, "SGND") == 0) {
        utx_chat_install((uint8_t *)ca, len, "T001");
        return;
    }
    if (strcmp(tran, "RSST") == 0 || strcmp(tran, "RSSU") == 0) {
        PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_START_TERMID |
                                                         1u << KOVA_BIT_NOHANDLE);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], "RT03");
        kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TERMID], tran[3] == 'T' ? "T001" : "T002");
        kova_api_exec_c(&b);
        utx_note("rsst.resp", (long)utx_resp(eib));
        return;
    }
    if (strcmp(tran, "RT03") != 0) return;
    snprintf(text, sizeof text, "RT03 RAN AT %.4s FOR THE PARTNER", (const char *)e + KOVA_EIB_TRMID);
    utx_send_text(text);
    utx_note_text("rt03.ran", "1");
}
