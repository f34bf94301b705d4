/* The first run of the restart test (cold start): a queue that is not recoverable, a recoverable one, and a
 * START an hour ahead whose data is kept in a REC_MAIN queue of interval control. */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    int16_t item = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("r1.nq", (long)(ts_write_aux(eib, "NQ", "n1", 2, &item, 0) + ts_write_aux(eib, "NQ", "n2", 2, &item, 0)));
    ts_write_aux(eib, "RQ", "r1", 2, &item, 0);
    ts_write_aux(eib, "RQ", "r2", 2, &item, 0);
    utx_note("r1.rq", (long)ts_write_aux(eib, "RQ", "r3", 2, &item, 0));
    utx_note("r1.sync", (long)ts_syncpoint(eib, 0));
    utx_note("r1.start", (long)ts_start_later(eib, "TSV", "TSSTART1", "saved data", 0));
    utx_note("r1.done", 1);
}
