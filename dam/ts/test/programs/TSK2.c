/* The second run of the crash test (auto start after the main process was killed): each queue's third item
 * and its count, then a fourth item written and committed. */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    int16_t nq = 0, rq = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    ts_note_item(eib, "NQ", 3, 8, "k2.nq");
    ts_note_item(eib, "RQ", 3, 8, "k2.rq");
    ts_write_aux(eib, "NQ", "i4", 2, &nq, 0);
    ts_write_aux(eib, "RQ", "i4", 2, &rq, 0);
    utx_note("k2.nq.item", nq);
    utx_note("k2.rq.item", rq);
    utx_note("k2.sync", (long)ts_syncpoint(eib, 0));
    ts_note_item(eib, "NQ", 4, 8, "k2.nq4");
    ts_note_item(eib, "RQ", 4, 8, "k2.rq4");
    utx_note("k2.done", 1);
}
