/* The third run of the restart test (auto start after every process was killed): the recoverable queue
 * and the protected START's data and element are back, the queues that are not recoverable are gone; the
 * queue deleted and written again in one unit of work holds what was written after the delete. */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    ts_note_item(eib, "RQ", 3, 8, "r3.rq");
    ts_note_item(eib, "RQDEL", 1, 8, "r3.redo");
    ts_note_item(eib, "NQ", 1, 8, "r3.nq");
    ts_note_item(eib, "TSSTART1", 1, 8, "r3.saved");
    ts_note_item(eib, "TSPROT01", 2, 40, "r3.protect");
    utx_note("r3.ice", (long)ts_inquire_reqid(eib, "TSPROT01"));
    utx_note("r3.done", 1);
}
