/* The read-behind-a-unit-of-work test's program. As TSUW: writes item 1 of the recoverable queue RQ and
 * commits it, writes item 2 and, with it not committed, notes "w.written"; once the test says "end", backs
 * its unit of work out ("w.rollback"). As TSUR: once W has written, notes "r.reading" and reads item 2 and
 * then item 1 ("r.item2", "r.item1": resp:length:text:count). */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    int16_t item = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (strncmp(tran, "TSUW", 4) == 0) {
        utx_note("w.first", (long)(ts_write_aux(eib, "RQ", "c1", 2, &item, 0) + ts_syncpoint(eib, 0)));
        utx_note("w.second", (long)ts_write_aux(eib, "RQ", "u2", 2, &item, 0));
        utx_note("w.written", 1);
        if (!utx_await("end", 120)) return;
        utx_note("w.rollback", (long)ts_syncpoint(eib, 1));
        return;
    }
    if (!utx_await("w.written", 120)) return;
    utx_note("r.reading", 1);
    ts_note_item(eib, "RQ", 2, 8, "r.item2");
    ts_note_item(eib, "RQ", 1, 8, "r.item1");
}
