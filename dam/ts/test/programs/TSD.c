/* After a server died with an uncommitted write of the recoverable queue: the next write gets the item
 * after the committed ones and commits; a delete backed out leaves the queue whole; a delete and a write
 * in one unit of work leave the new item and the queue's control record. */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    int16_t item = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("d.resp", (long)ts_write_aux(eib, "RQ", "next", 4, &item, 0));
    utx_note("d.item", item);
    utx_note("d.sync", (long)ts_syncpoint(eib, 0));
    ts_note_item(eib, "RQ", 4, 16, "d.read");
    utx_note("d.delete", (long)ts_delete(eib, "RQ"));
    ts_note_item(eib, "RQ", 1, 16, "d.deleted");
    ts_syncpoint(eib, 1);
    ts_note_item(eib, "RQ", 4, 16, "d.restored");
    ts_delete(eib, "RQ");
    utx_note("d.again.resp", (long)ts_write_aux(eib, "RQ", "again", 5, &item, 0));
    utx_note("d.again.item", item);
    utx_note("d.again.sync", (long)ts_syncpoint(eib, 0));
    utx_note("d.done", 1);
}
