/* Region B's program at its start: disables its TD queue RDIS (SET TDQUEUE DISABLED) and notes the response
 * ("disable.resp"), so that A's DELETEQ of it meets a disabled queue. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SET_TDQUEUE, 1u << KOVA_BIT_NOHANDLE);
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    b.ArgTypes[0] = KOVA_OP_TDQUEUE;
    kova_slot_set_name(b.ArgValues[0], "RDIS");
    b.ArgTypes[1] = KOVA_OP_DISABLED;
    kova_slot_set64(b.ArgValues[1], 0);
    b.ArgCount = 2;
    kova_api_exec_c(&b);
    utx_note("disable.resp", (long)utx_resp(eib));
}
