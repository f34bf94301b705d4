/* The start-up program of the CAGE test's second run: starts the transaction that runs CAGE again once
 * the test has killed the first run's server. */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("g2.start", (long)ts_start(eib, "TSGW"));
    utx_note("g2.done", 1);
}
