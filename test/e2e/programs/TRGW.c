/* Transaction TRGW: WRITEQ TD of one record to the intrapartition queue TRGQ, whose trigger level starts
 * its transaction once the unit of work commits. */
#include "kova_api.h"

#include <string.h>

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static const char record[] = "a record for the trigger";
    PinCA_ArgBlock b = kova_block(KOVA_FN_WRITEQ_TD, 1u << KOVA_BIT_WRITEQ_TD_QUEUE | 1u << KOVA_BIT_WRITEQ_TD_FROM |
                                                         1u << KOVA_BIT_WRITEQ_TD_LENGTH);
    (void)tran, (void)ca, (void)eib, (void)len, (void)label;
    kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITEQ_TD_QUEUE], "TRGQ");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TD_FROM], record);
    kova_slot_set16(b.ArgValues[KOVA_BIT_WRITEQ_TD_LENGTH], (int16_t)strlen(record));
    kova_api_exec_c(&b);
}
