/* HANDLE ABEND PROGRAM(PCHAX), then ABEND ABCODE(XYZ2): the exit program runs in this program's place. */
#include "pctest.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    PinCA_ArgBlock b = pc_block(KOVA_FN_HANDLE_ABEND, 1u << KOVA_BIT_HANDLE_ABEND_PROGRAM);
    (void)tran;
    (void)len;
    (void)label;
    kova_slot_set_name(b.ArgValues[KOVA_BIT_HANDLE_ABEND_PROGRAM], "PCHAX");
    kova_api_exec_c(&b);
    kova_test_note("hab.resp", (long)pc_resp(eib));
    kova_test_note("hab.ca", (long)(uintptr_t)ca);
    b = pc_block(KOVA_FN_ABEND, 1u << KOVA_BIT_ABEND_ABCODE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_ABEND_ABCODE], "XYZ2");
    kova_api_exec_c(&b);
    kova_test_note("hab.after", 1); /* not reached: the level abends */
}
