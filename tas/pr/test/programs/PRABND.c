/* Abends with ABEND ABCODE('WXYZ'), no HANDLE ABEND active. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    PinCA_ArgBlock b = kova_block(KOVA_FN_ABEND, 1u << KOVA_BIT_ABEND_ABCODE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_ABEND_ABCODE], "WXYZ");
    kova_api_exec_c(&b);
    utx_note("abend.came.back", 1);
}
