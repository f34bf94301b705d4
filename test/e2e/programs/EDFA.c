/* A program translated for diagnosis that abends: the facility's program-initiation intercept, then ABEND
 * ABCODE('EDFA'). */
#include "kova_api.h"

#include <string.h>

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    PinCA_ArgBlock block;
    (void)tran, (void)ca, (void)eib, (void)len, (void)label;
    memset(&block, 0, sizeof block);
    kova_api_edf_init_c(1, &block);
    PinCA_ArgBlock b = kova_block(KOVA_FN_ABEND, 1u << KOVA_BIT_ABEND_ABCODE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_ABEND_ABCODE], "EDFA");
    kova_api_exec_c(&b);
}
