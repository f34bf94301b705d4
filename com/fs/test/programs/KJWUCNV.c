/* Region B's user conversion program of the conversion tests: notes what its 276-byte block says and the
 * first 12 data bytes as it finds them ("ucnv.<direction>.<what>"); data whose third byte is '!' make it
 * ABEND ABCODE(UCNV) instead. */
#include "kovanotes.h"

static uint32_t word(const uint8_t *b, int at) {
    uint32_t v;
    memcpy(&v, b + at, 4);
    return v;
}

static void note(uint32_t direction, const char *what, long value) {
    char key[40];
    snprintf(key, sizeof key, "ucnv.%u.%s", (unsigned)direction, what);
    utx_note(key, value);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const uint8_t *b = (const uint8_t *)ca;
    const uint8_t *data;
    uint32_t direction;
    uint16_t half;
    char padded[64], key[40], text[2 * 12 + 1];
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (b == NULL || len < 276) return;
    direction = word(b, 8);
    note(direction, "length", (long)len);
    memset(padded, ' ', sizeof padded);
    memcpy(padded, "CVP2", 4);
    note(direction, "name", memcmp(b + 12, padded, 64) == 0);
    memcpy(&half, b + 78, 2);
    note(direction, "namelength", (long)half);
    note(direction, "type", (long)word(b, 80));
    note(direction, "native", (long)word(b, 268));
    data = (const uint8_t *)(uintptr_t)word(b, 84);
    for (i = 0; i < 12; ++i)
        snprintf(text + 2 * i, 3, "%02X", data[i]);
    snprintf(key, sizeof key, "ucnv.%u.data", (unsigned)direction);
    utx_note_text(key, text);
    if (data[2] == '!') {
        PinCA_ArgBlock a = kova_block(KOVA_FN_ABEND, 1u << KOVA_BIT_ABEND_ABCODE);
        kova_slot_set_name(a.ArgValues[KOVA_BIT_ABEND_ABCODE], "UCNV");
        kova_api_exec_c(&a);
    }
}
