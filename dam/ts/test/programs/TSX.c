/* The work of the auxiliary-queue region test (a region on the structured file server): a queue
 * that is not recoverable read in order, by number and cut short, rewritten and deleted; a record left in
 * the file replaced by a first write; a recoverable queue committed, then an item backed out; a write that
 * holds the queue while a program in the other server waits for it past its deadlock time-out; a server
 * killed with a write of its own uncommitted; and the last item of a queue that is not recoverable. */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char into[64];
    int16_t length, count, item = 0;
    uint32_t resp = 0;
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("a.pid", (long)getpid());

    ts_write_aux(eib, "NQ", "n1", 2, NULL, 0);
    ts_write_aux(eib, "NQ", "n2", 2, NULL, 0);
    utx_note("a.nq.resp", (long)ts_write_aux(eib, "NQ", "n3-longer", 9, &item, 0));
    utx_note("a.nq.item", item);
    utx_note("a.opened", 1);
    if (!utx_await("t.opened", 60)) return;
    ts_note_item(eib, "NQ", 0, 16, "a.nq.1");
    ts_note_item(eib, "NQ", 0, 16, "a.nq.2");
    ts_note_item(eib, "NQ", 0, 16, "a.nq.3");
    ts_note_item(eib, "NQ", 0, 16, "a.nq.4");
    ts_note_item(eib, "NQ", 2, 16, "a.nq.item2");
    ts_note_item(eib, "NQ", 3, 4, "a.nq.short");
    item = 2;
    utx_note("a.nq.rewrite", (long)ts_write_aux(eib, "NQ", "N2", 2, &item, 1u << KOVA_BIT_WRITEQ_TS_REWRITE));
    ts_note_item(eib, "NQ", 2, 16, "a.nq.reread");
    utx_note("a.nq.delete", (long)ts_delete(eib, "NQ"));
    ts_note_item(eib, "NQ", 1, 16, "a.nq.gone");

    if (!utx_await("t.left", 60)) return;
    utx_note("a.left.resp", (long)ts_write_aux(eib, "LEFT", "new", 3, &item, 0));
    utx_note("a.left.item", item);
    ts_note_item(eib, "LEFT", 1, 16, "a.left.read");

    ts_write_aux(eib, "RQ", "r1", 2, NULL, 0);
    ts_write_aux(eib, "RQ", "r2", 2, NULL, 0);
    ts_write_aux(eib, "RQ", "r3", 2, &item, 0);
    utx_note("a.rq.item", item);
    utx_note("a.rq.sync", (long)ts_syncpoint(eib, 0));
    utx_note("a.rq.synced", 1);
    if (!utx_await("t.rq", 60)) return;
    utx_note("a.rq4.resp", (long)ts_write_aux(eib, "RQ", "r4", 2, &item, 0));
    utx_note("a.rq4.item", item);
    utx_note("a.rq.rollback", (long)ts_syncpoint(eib, 1));
    ts_note_item(eib, "RQ", 4, 16, "a.rq.after");
    ts_note_item(eib, "RQ", 3, 16, "a.rq.three");

    utx_note("a.hold.resp", (long)ts_write_aux(eib, "RQ", "held", 4, &item, 0));
    ts_start(eib, "TSL");
    if (!utx_await("t.akcs", 60)) return;
    ts_syncpoint(eib, 1);

    ts_start(eib, "TSK");
    if (!utx_await("t.killed", 60)) return;
    ts_start(eib, "TSD");
    if (!utx_await("d.done", 60)) return;

    for (i = 0; i < 32767 && resp == 0; ++i)
        resp = ts_write_aux(eib, "BIG", "b", 1, &item, 0);
    utx_note("a.big.resp", (long)resp);
    utx_note("a.big.item", item);
    utx_note("a.big.over", (long)ts_write_aux(eib, "BIG", "b", 1, &item, 0));
    length = 8;
    ts_read(eib, "BIG", 32767, into, &length, &count);
    utx_note("a.big.count", count);
    if (!utx_await("t.big", 120)) return;
    utx_note("a.big.delete", (long)ts_delete(eib, "BIG"));
    utx_note("a.done", 1);
}
