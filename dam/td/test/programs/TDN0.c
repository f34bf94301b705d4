/* The start-up program of the journal no-space test: STARTs TDNJ. */
#include "tdq.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("n0.start", (long)tdq_start(eib, "TDNJ"));
}
