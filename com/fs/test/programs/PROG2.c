/* Region B's program that a shipped LINK runs: notes its transaction id, COMMAREA length and first 12
 * bytes of the first LINK ("prog2.<what>") and its task ("prog2.task<number>"), then writes its marker "MARKED" at 0 and 0x5A
 * at 50; a COMMAREA that begins "abend" has it take an access violation instead (ASRA). */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char text[25], trn[5];
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    memcpy(trn, (const char *)eib + 8, 4); /* EIBTRNID */
    trn[4] = '\0';
    utx_note_text("prog2.tran", trn);
    utx_note("prog2.length", (long)len);
    snprintf(text, sizeof text, "prog2.task%02X%02X%02X%02X", ((const uint8_t *)eib)[12], ((const uint8_t *)eib)[13],
             ((const uint8_t *)eib)[14], ((const uint8_t *)eib)[15]);
    utx_note(text, 1);
    if (ca == NULL || len < 100) return;
    for (i = 0; i < 12; ++i)
        snprintf(text + 2 * i, 3, "%02X", ((const uint8_t *)ca)[i]);
    if (!utx_await("prog2.head", 0)) utx_note_text("prog2.head", text); /* the first LINK's */
    if (memcmp(ca, "abend", 5) == 0) {
        volatile int *volatile wild = (volatile int *)(uintptr_t)8;
        /* A command first: a check before a program's first command counts as the region's own. */
        PinCA_ArgBlock b = kova_block(KOVA_FN_LINK, 1u << KOVA_BIT_LINK_PROGRAM | 1u << KOVA_BIT_NOHANDLE);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_PROGRAM], "NOSUCH");
        kova_api_exec_c(&b);
        utx_note("prog2.abending", 1);
        *wild = 1;
    }
    memcpy(ca, "MARKED", 6);
    ((uint8_t *)ca)[50] = 0x5A;
}
