/* A start-up program of region A: STARTs ISCA, which waits until the region runs. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_NOHANDLE);
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], "ISCA");
    kova_api_exec_c(&b);
    utx_note("started", (long)utx_resp(eib));
}
