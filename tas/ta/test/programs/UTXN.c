/* The program of transaction UTXN: a short task, a few commands long, for inquiries of tasks that end. */
#include "utxprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    void *got = NULL;
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    for (i = 0; i < 200; ++i) {
        PinCA_ArgBlock b = kova_block(KOVA_FN_ADDRESS, 0);
        utx_list_area(&b, KOVA_OP_EIB, &got);
        kova_api_exec_c(&b);
    }
    utx_return();
}
