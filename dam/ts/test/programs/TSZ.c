/* The held-reread test's program. As TSZW: writes item 1 of the recoverable queue RQ and commits it, writes
 * item 2 and, with it not committed, notes its process ("w.pid"); once the test says "end", backs its unit
 * of work out ("w.rollback"), and once the reader is held at its second look at the queue ("gdb.r.reread"),
 * writes item 2 again ("w.again": resp:item) and commits it once the reader has read ("w.commit"). As TSZR:
 * notes its process ("r.pid") and, once the test says "read", reads item 2 ("r.item2":
 * resp:length:text:count). */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    int16_t item = 0;
    char text[32];
    uint32_t resp = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (strncmp(tran, "TSZW", 4) == 0) {
        utx_note("w.first", (long)(ts_write_aux(eib, "RQ", "c1", 2, &item, 0) + ts_syncpoint(eib, 0)));
        utx_note("w.second", (long)ts_write_aux(eib, "RQ", "u2", 2, &item, 0));
        utx_note("w.pid", (long)getpid());
        if (!utx_await("end", 120)) return;
        utx_note("w.rollback", (long)ts_syncpoint(eib, 1));
        if (!utx_await("gdb.r.reread", 120)) return;
        resp = ts_write_aux(eib, "RQ", "a2", 2, &item, 0);
        snprintf(text, sizeof text, "%u:%d", (unsigned)resp, (int)item);
        utx_note_text("w.again", text);
        utx_await("r.item2", 30); /* the write not committed while the reader reads */
        utx_note("w.commit", (long)ts_syncpoint(eib, 0));
        return;
    }
    utx_note("r.pid", (long)getpid());
    if (!utx_await("read", 120)) return;
    ts_note_item(eib, "RQ", 2, 8, "r.item2");
}
