/* The whole-transaction benchmark's program: one ASSIGN, then RETURN. The region's servers and the bare
 * workers call this same entry. */
#include "kova_api.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char abcode[4];
    PinCA_ArgBlock b;
    (void)tran;
    (void)ca;
    (void)len;
    (void)label;
    if (KOVA_ARM_RUN_FRAME(eib) == -1) return; /* the RETURN completed */
    b = kova_block(KOVA_FN_ASSIGN, 0);
    b.ArgTypes[0] = KOVA_OP_ABCODE;
    kova_slot_set_ptr(b.ArgValues[0], abcode);
    b.ArgCount = 1;
    kova_api_exec_c(&b);
    b = kova_block(KOVA_FN_RETURN, 0);
    kova_api_exec_c(&b);
}
