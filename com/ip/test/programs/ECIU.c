/* LINKed by an external-call client: its COMMAREA upper-cased in place, or ABEND ABCODE('ECIA') when it
 * begins with "ABEND"; one that begins with "wait" holds its server half a second first. */
#include "kova_api.h"

#include <ctype.h>
#include <string.h>
#include <time.h>

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char *c = (char *)ca;
    uint32_t i;
    (void)tran, (void)eib, (void)label;
    if (c != NULL && len >= 5 && memcmp(c, "ABEND", 5) == 0) {
        PinCA_ArgBlock b = kova_block(KOVA_FN_ABEND, 1u << KOVA_BIT_ABEND_ABCODE);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_ABEND_ABCODE], "ECIA");
        kova_api_exec_c(&b);
    }
    if (c != NULL && len >= 4 && memcmp(c, "wait", 4) == 0) {
        const struct timespec half = {0, 500 * 1000 * 1000};
        nanosleep(&half, NULL);
    }
    for (i = 0; c != NULL && i < len; ++i)
        c[i] = (char)toupper((unsigned char)c[i]);
}
