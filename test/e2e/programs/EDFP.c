/* A program translated for diagnosis: the facility's program-initiation intercept, then one line of text. */
#include "kova_api.h"

#include <string.h>

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static const char text[] = "EDFP ran to its end.";
    PinCA_ArgBlock block;
    (void)tran, (void)ca, (void)eib, (void)len, (void)label;
    memset(&block, 0, sizeof block);
    kova_api_edf_init_c(1, &block);
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_SEND_TEXT, 1u << KOVA_BIT_SEND_TEXT_FROM | 1u << KOVA_BIT_SEND_TEXT_LENGTH |
                                          1u << KOVA_BIT_SEND_TEXT_ERASE | 1u << KOVA_BIT_SEND_TEXT_FREEKB);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_SEND_TEXT_FROM], text);
    kova_slot_set16(b.ArgValues[KOVA_BIT_SEND_TEXT_LENGTH], (int16_t)strlen(text));
    kova_api_exec_c(&b);
}
