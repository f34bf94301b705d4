/* An IIOP target program that takes a SYNCPOINT: its reply data is the command's EIBRESP and EIBRESP2
 * (refused with INVREQ 200 inside a longer unit of work, which a distributed link polices). */
#include "kova_api.h"

#include <string.h>

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    uint8_t *c = (uint8_t *)ca;
    uint32_t words[2], n = 8;
    PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, 1u << KOVA_BIT_NOHANDLE);
    (void)tran, (void)label;
    if (c == 0 || len < 44 + 8) return;
    kova_api_exec_c(&b);
    words[0] = kova_eib_word(eib, KOVA_EIB_RESP);
    words[1] = kova_eib_word(eib, KOVA_EIB_RESP2);
    memcpy(c + 44, words, 8);
    memcpy(c + 16, &n, 4);
    c[40] = 1;
    c[43] = 1;
}
