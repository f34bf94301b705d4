/* A monitored start-up program: two WRITEQ TD commands to queue MOUT, then a note that it ran, so that its
 * test can look for the counts in its monitoring record. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    for (i = 0; i < 2; ++i) {
        PinCA_ArgBlock w = kova_block(KOVA_FN_WRITEQ_TD, 1u << KOVA_BIT_WRITEQ_TD_QUEUE |
                                                             1u << KOVA_BIT_WRITEQ_TD_FROM |
                                                             1u << KOVA_BIT_WRITEQ_TD_LENGTH | 1u << KOVA_BIT_NOHANDLE);
        kova_slot_set_name(w.ArgValues[KOVA_BIT_WRITEQ_TD_QUEUE], "MOUT");
        kova_slot_set_ptr(w.ArgValues[KOVA_BIT_WRITEQ_TD_FROM], "record");
        kova_slot_set16(w.ArgValues[KOVA_BIT_WRITEQ_TD_LENGTH], 6);
        kova_api_exec_c(&w);
        utx_note("a.writeq", (long)utx_resp(eib));
    }
    utx_note("a.done", 1);
}
