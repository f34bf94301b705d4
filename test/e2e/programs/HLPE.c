/* HELP from a terminal's program: a key with help, one without and a transaction of the HTML help's pages,
 * each shown by the help program; then one line with each HELP's EIBRESP/EIBRESP2. */
#include "kova_api.h"

#include <stdio.h>
#include <string.h>

static void help(const void *eib, const char *key, char *answer, size_t size) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_HELP, 1u << KOVA_BIT_HELP_HELP | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_HELP_HELP], key);
    kova_api_exec_c(&b);
    snprintf(answer, size, "%u/%u", (unsigned)kova_eib_word(eib, KOVA_EIB_RESP),
             (unsigned)kova_eib_word(eib, KOVA_EIB_RESP2));
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char known[16], unknown[16], paged[16], text[64];
    (void)tran, (void)ca, (void)len, (void)label;
    help(eib, "SGON", known, sizeof known);
    help(eib, "ZZZZ", unknown, sizeof unknown);
    help(eib, "CEMT", paged, sizeof paged);
    snprintf(text, sizeof text, "HLPE help %s %s %s", known, unknown, paged);
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_SEND_TEXT, 1u << KOVA_BIT_SEND_TEXT_FROM | 1u << KOVA_BIT_SEND_TEXT_LENGTH |
                                          1u << KOVA_BIT_SEND_TEXT_ERASE | 1u << KOVA_BIT_SEND_TEXT_FREEKB);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_SEND_TEXT_FROM], text);
    kova_slot_set16(b.ArgValues[KOVA_BIT_SEND_TEXT_LENGTH], (int16_t)strlen(text));
    kova_api_exec_c(&b);
}
