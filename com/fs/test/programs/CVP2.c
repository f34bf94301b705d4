/* Region B's program of the conversion tests, LINKed from A: notes the first 12 bytes of its COMMAREA and
 * its process ("<tran>.cvp2.head" in hex, "<tran>.cvp2.pid", tran the linking task's EIBTRNID in lower
 * case), then writes "BYE" in EBCDIC over the first eight bytes, blank-padded. */
#include "kovanotes.h"

#include <ctype.h>

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static const uint8_t bye[8] = {0xC2, 0xE8, 0xC5, 0x40, 0x40, 0x40, 0x40, 0x40};
    char key[32], text[2 * 12 + 1], trn[5];
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    for (i = 0; i < 4; ++i)
        trn[i] = (char)tolower(((const unsigned char *)eib)[8 + i]);
    trn[4] = '\0';
    if (ca == NULL || len < 12) return;
    for (i = 0; i < 12; ++i)
        snprintf(text + 2 * i, 3, "%02X", ((const uint8_t *)ca)[i]);
    snprintf(key, sizeof key, "%s.cvp2.head", trn);
    utx_note_text(key, text);
    snprintf(key, sizeof key, "%s.cvp2.pid", trn);
    utx_note(key, (long)getpid());
    memcpy(ca, bye, sizeof bye);
}
