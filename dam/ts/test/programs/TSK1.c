/* The first run of the crash test (cold start): an auxiliary queue that is not recoverable and a recoverable
 * one, three items each, committed. */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    int16_t item = 0;
    long failed = 0;
    static const char *const items[] = {"i1", "i2", "i3"};
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    for (int n = 0; n < 3; ++n)
        failed += (long)(ts_write_aux(eib, "NQ", items[n], 2, &item, 0) + ts_write_aux(eib, "RQ", items[n], 2, &item, 0));
    utx_note("k1.write", failed);
    utx_note("k1.sync", (long)ts_syncpoint(eib, 0));
    utx_note("k1.done", 1);
}
