/* The user conversion program of the tests: notes what its 276-byte block says, then changes the first two
 * data bytes to 01 02 so that the test sees the template's selections run on its changes. Data whose third
 * byte is '!' make it ABEND ABCODE(UCNV) instead. */
#include "kova_api.h"

#include <stdint.h>
#include <string.h>

void kova_test_note(const char *key, long value);

static uint32_t word(const uint8_t *b, int at) {
    uint32_t v;
    memcpy(&v, b + at, 4);
    return v;
}

static uint16_t half(const uint8_t *b, int at) {
    uint16_t v;
    memcpy(&v, b + at, 2);
    return v;
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const uint8_t *b = (const uint8_t *)ca;
    uint8_t *data;
    char padded[64];
    (void)tran;
    (void)eib;
    (void)label;
    kova_test_note("cv.length", (long)len);
    kova_test_note("cv.tag", memcmp(b, "QMV27CVU", 8) == 0);
    kova_test_note("cv.direction", (long)word(b, 8));
    memset(padded, ' ', sizeof padded);
    memcpy(padded, "PROG2", 5);
    kova_test_note("cv.name", memcmp(b + 12, padded, 64) == 0);
    kova_test_note("cv.namelength", (long)half(b, 78));
    kova_test_note("cv.type", (long)word(b, 80));
    kova_test_note("cv.datalength", (long)half(b, 88));
    kova_test_note("cv.key", (long)word(b, 92));
    kova_test_note("cv.converters", (long)(word(b, 100) | word(b, 104)));
    kova_test_note("cv.local", strcmp((const char *)b + 108, "Xelm-037") == 0);
    kova_test_note("cv.native", (long)word(b, 268));
    kova_test_note("cv.firstselect", (long)word(b, 272));
    data = (uint8_t *)(uintptr_t)word(b, 84);
    if (data[2] == '!') {
        PinCA_ArgBlock a = kova_block(KOVA_FN_ABEND, 1u << KOVA_BIT_ABEND_ABCODE);
        kova_slot_set_name(a.ArgValues[KOVA_BIT_ABEND_ABCODE], "UCNV");
        kova_api_exec_c(&a);
    }
    data[0] = 1;
    data[1] = 2;
}
