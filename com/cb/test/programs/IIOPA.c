/* ABEND ABCODE('CBAB'): an IIOP request's program that abends. */
#include "kova_api.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_ABEND, 1u << KOVA_BIT_ABEND_ABCODE);
    (void)tran, (void)ca, (void)eib, (void)len, (void)label;
    kova_slot_set_name(b.ArgValues[KOVA_BIT_ABEND_ABCODE], "CBAB");
    kova_api_exec_c(&b);
}
