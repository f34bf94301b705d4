/* The start-up program of the auxiliary-queue region test: starts its work as a transaction, so that the
 * region runs (a server that dies while the region starts halts it). */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("s.resp", (long)ts_start(eib, "TSX"));
}
