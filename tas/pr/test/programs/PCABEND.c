/* ABEND ABCODE(XYZ1). */
#include "pctest.h"

/* Executes a single ABEND block whose only option is ABCODE; the note behind it appears only if
   control comes back. */
void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    PinCA_ArgBlock b = pc_block(KOVA_FN_ABEND, 1u << KOVA_BIT_ABEND_ABCODE);
    (void)tran;
    (void)ca;
    (void)eib;
    (void)len;
    (void)label;
    kova_slot_set_name(b.ArgValues[KOVA_BIT_ABEND_ABCODE], "XYZ1");
    kova_api_exec_c(&b);
    kova_test_note("abend.after", 1); /* not reached: the level abends */
}
