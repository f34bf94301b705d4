/* LINKed by an external-call client: its COMMAREA upper-cased in place, or ABEND ABCODE('ECIA') when it
 * begins with "ABEND"; one that begins with "wait" holds its server half a second first, and one that
 * begins with "who" gets the task's terminal and user written after those three characters. */
#include "kova_api.h"

#include <stdio.h>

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
    if (c != NULL && len >= 30 && memcmp(c, "who", 3) == 0) {
        char user[9] = {0}, text[32];
        const uint8_t *packed = (const uint8_t *)eib + 12; /* EIBTASKN: seven packed digits and a sign */
        uint32_t task = 0;
        PinCA_ArgBlock inquire = kova_block(KOVA_FN_INQUIRE_TASK, 0);
        for (i = 0; i < 7; ++i)
            task = task * 10 + ((packed[i / 2] >> (i % 2 == 0 ? 4 : 0)) & 0x0F);
        inquire.ArgTypes[0] = KOVA_OP_TASK;
        kova_slot_set64(inquire.ArgValues[0], task);
        inquire.ArgTypes[1] = KOVA_OP_USERID;
        kova_slot_set64(inquire.ArgValues[1], (uint64_t)(uintptr_t)user);
        inquire.ArgCount = 2;
        kova_api_exec_c(&inquire);
        for (i = 0; i < 8 && user[i] != ' '; ++i)
            ;
        user[i] = 0;
        snprintf(text, sizeof text, " term=%.4s user=%s", (const char *)eib + KOVA_EIB_TRMID, user);
        memcpy(c + 3, text, strlen(text));
    }
    for (i = 0; c != NULL && i < len; ++i)
        c[i] = (char)toupper((unsigned char)c[i]);
}
