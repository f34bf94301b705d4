/* A program translated for diagnosis that writes its terminal twice: SEND TEXT WAIT, so that the first text
 * is on the screen before it goes on, then a last line of text (neither stopped at). */
#include "kova_api.h"

#include <string.h>

static void send(const char *text, int wait) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SEND_TEXT, 1u << KOVA_BIT_SEND_TEXT_FROM | 1u << KOVA_BIT_SEND_TEXT_LENGTH |
                                                         1u << KOVA_BIT_SEND_TEXT_ERASE | 1u << KOVA_BIT_SEND_TEXT_FREEKB |
                                                         (wait ? 1u << KOVA_BIT_SEND_TEXT_WAIT : 0));
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_SEND_TEXT_FROM], text);
    kova_slot_set16(b.ArgValues[KOVA_BIT_SEND_TEXT_LENGTH], (int16_t)strlen(text));
    kova_api_exec_c(&b);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    PinCA_ArgBlock block;
    (void)tran, (void)ca, (void)eib, (void)len, (void)label;
    memset(&block, 0, sizeof block);
    kova_api_edf_init_c(1, &block);
    send("EDFW sent this first.", 1);
    send("EDFW ran to its end.", 0);
}
