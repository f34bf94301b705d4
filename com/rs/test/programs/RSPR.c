/* The remote scheduler's two-region programs. RSST (in B) STARTs RT03 on terminal T001, which region A owns,
 * and notes the response. RT03 (in A) writes to its terminal what started it and notes each run. CHAT (in A)
 * installs the emulator's terminal under the id T001 from the first model offered; the sign-off SGND runs the
 * same program with the uninstall form, which needs no answer. */
#include "kovanotes.h"

enum { MODEL_AT = 30, TERMID_AT = 38, RESULT_AT = 50, COUNT_AT = 56, CANDIDATES_AT = 58 };

static void install(uint8_t *c, uint32_t len) {
    uint16_t candidates = 0;
    if (c == NULL || len < CANDIDATES_AT || c[0] != '0') return;
    memcpy(&candidates, c + COUNT_AT, sizeof candidates);
    if (candidates == 0 || len < CANDIDATES_AT + 8u * candidates) return;
    memcpy(c + MODEL_AT, c + CANDIDATES_AT, 8);
    memcpy(c + TERMID_AT, "T001", 4);
    c[RESULT_AT] = 0;
}

static void sendText(const char *text) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SEND_TEXT, 1u << KOVA_BIT_SEND_TEXT_FROM | 1u << KOVA_BIT_SEND_TEXT_LENGTH |
                                                         1u << KOVA_BIT_SEND_TEXT_ERASE | 1u << KOVA_BIT_SEND_TEXT_FREEKB |
                                                         1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_SEND_TEXT_FROM], text);
    kova_slot_set16(b.ArgValues[KOVA_BIT_SEND_TEXT_LENGTH], (int16_t)strlen(text));
    kova_api_exec_c(&b);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const uint8_t *e = (const uint8_t *)eib;
    char text[80];
    (void)label;
    if (strcmp(tran, "CHAT") == 0 || strcmp(tran, "SGND") == 0) {
        install((uint8_t *)ca, len);
        return;
    }
    if (strcmp(tran, "RSST") == 0) {
        PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_START_TERMID |
                                                         1u << KOVA_BIT_NOHANDLE);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], "RT03");
        kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TERMID], "T001");
        kova_api_exec_c(&b);
        utx_note("rsst.resp", (long)utx_resp(eib));
        return;
    }
    if (strcmp(tran, "RT03") != 0) return;
    snprintf(text, sizeof text, "RT03 RAN AT %.4s FOR THE PARTNER", (const char *)e + KOVA_EIB_TRMID);
    sendText(text);
    utx_note_text("rt03.ran", "1");
}
