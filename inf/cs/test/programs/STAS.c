/* SET STATISTICS INTERVALHRS(2) RECORDING(ON) and PERFORM STATISTICS RECORD ALL as a start-up program. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SET_STATISTICS, 1u << KOVA_BIT_NOHANDLE);
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    b.ArgTypes[0] = KOVA_OP_INTERVALHRS;
    /* The value itself goes into the slot, not an address. */
    kova_slot_set32(b.ArgValues[0], 2);
    b.ArgTypes[1] = KOVA_OP_RECORDING;
    kova_slot_set32(b.ArgValues[1], 201);
    b.ArgCount = 2;
    kova_api_exec_c(&b);
    utx_note("s.set", (long)utx_resp(eib));
    /* A fresh block replaces the first one, so the two SET options do not carry over. PERFORM is
       issued whatever SET answered, and SET's response is noted before it. */
    b = kova_block(KOVA_FN_PERFORM_STATISTICS_RECORD, 1u << KOVA_BIT_PERFORM_STATISTICS_RECORD_ALL |
                                                          1u << KOVA_BIT_NOHANDLE);
    kova_api_exec_c(&b);
    utx_note("s.perform", (long)utx_resp(eib));
    utx_note("s.done", 1);
}
