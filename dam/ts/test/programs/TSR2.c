/* The second run of the restart test (auto start after a normal shutdown): the REC_MAIN queue is back in
 * main storage, the auxiliary queues are as they were; then a recoverable queue the test ages and a
 * protected START an hour ahead; a recoverable queue deleted and written again in one unit of work. */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    int16_t item = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    ts_note_item(eib, "TSSTART1", 2, 40, "r2.saved");
    utx_note("r2.ice", (long)ts_inquire_reqid(eib, "TSSTART1"));
    ts_note_item(eib, "NQ", 2, 8, "r2.nq");
    ts_note_item(eib, "RQ", 3, 8, "r2.rq");
    utx_note("r2.aged", (long)ts_write_aux(eib, "RQAGED", "old", 3, &item, 0));
    utx_note("r2.protect", (long)ts_start_later(eib, "TSV", "TSPROT01", "kept", 1));
    utx_note("r2.sync", (long)ts_syncpoint(eib, 0));
    ts_write_aux(eib, "RQDEL", "d1", 2, &item, 0);
    ts_write_aux(eib, "RQDEL", "d2", 2, &item, 0);
    ts_syncpoint(eib, 0);
    utx_note("r2.redo", (long)(ts_delete(eib, "RQDEL") + ts_write_aux(eib, "RQDEL", "d3", 2, &item, 0)));
    utx_note("r2.redo.sync", (long)ts_syncpoint(eib, 0));
    utx_note("r2.done", 1);
}
