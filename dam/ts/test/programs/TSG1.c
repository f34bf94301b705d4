/* The first run of the CAGE test (cold start): two recoverable queues for the test to age. */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    int16_t item = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("g1.a", (long)ts_write_aux(eib, "CAGEA", "a1", 2, &item, 0));
    utx_note("g1.b", (long)ts_write_aux(eib, "CAGEB", "b1", 2, &item, 0));
    utx_note("g1.sync", (long)ts_syncpoint(eib, 0));
    utx_note("g1.done", 1);
}
