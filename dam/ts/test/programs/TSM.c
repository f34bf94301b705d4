/* A unit of work whose only recoverable work is a recoverable queue in main storage: two items written
 * and committed, and the first read back after the commit. */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    int16_t item = 0;
    long failed = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    failed += (long)ts_write(eib, "RQM", "m1", 2, &item, 0);
    failed += (long)ts_write(eib, "RQM", "m2", 2, &item, 0);
    utx_note("m.write", failed);
    utx_note("m.sync", (long)ts_syncpoint(eib, 0));
    ts_note_item(eib, "RQM", 1, 8, "m.read");
    utx_note("m.done", 1);
}
