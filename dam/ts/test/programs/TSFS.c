/* The start-up program of the timed-out delete test: starts the deleter and the reader. */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("s.resp", (long)(ts_start(eib, "TSF") + ts_start(eib, "TSFR")));
}
