/* A start-up program that STARTs transaction UTXV twice, to run one after the other in the one server. */
#include "utxprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("u.start.1", (long)utx_start(eib, "UTXV"));
    utx_note("u.start.2", (long)utx_start(eib, "UTXV"));
    utx_return();
}
