/* The program of the external-call tests: doubles every byte of its COMMAREA; a COMMAREA that begins "AB"
 * abends EC01; it notes the length it got. */
#include "tcprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    uint8_t *area = (uint8_t *)ca;
    uint32_t i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("ed_len", (long)len);
    if (len >= 2 && area[0] == 'A' && area[1] == 'B') {
        PinCA_ArgBlock b = kova_block(KOVA_FN_ABEND, 1u << KOVA_BIT_ABEND_ABCODE);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_ABEND_ABCODE], "EC01");
        kova_api_exec_c(&b);
        return;
    }
    for (i = 0; i < len; ++i)
        area[i] = (uint8_t)(area[i] * 2);
}
