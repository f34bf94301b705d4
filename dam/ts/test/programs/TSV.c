/* The read-behind-backouts test's program. As TSVW: writes item 1 of the recoverable queue RQ and commits it
 * ("w.first"), then 150 times writes item 2 and backs it out, and notes "w.done". As TSVR: from "w.first"
 * until "w.done" reads item 2 again and again, and notes how many reads answered ITEMERR ("r.itemerr"),
 * any other answer ("r.other": the first one) and "r.done"; a read that abends leaves "r.done" out. */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    int16_t item = 0;
    long itemerr = 0;
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (strncmp(tran, "TSVW", 4) == 0) {
        utx_note("w.first", (long)(ts_write_aux(eib, "RQ", "c1", 2, &item, 0) + ts_syncpoint(eib, 0)));
        if (!utx_await("r.reading", 120)) return;
        for (i = 0; i < 150; ++i) {
            if (ts_write_aux(eib, "RQ", "u2", 2, &item, 0) != 0 || ts_syncpoint(eib, 1) != 0) {
                utx_note("w.failed", i);
                break;
            }
        }
        utx_note("w.done", 1);
        return;
    }
    if (!utx_await("w.first", 120)) return;
    utx_note("r.reading", 1);
    while (!utx_await("w.done", 0)) {
        char into[8];
        int16_t length = (int16_t)sizeof into, count = 0;
        const uint32_t resp = ts_read(eib, "RQ", 2, into, &length, &count);
        if (resp == 26) {
            ++itemerr;
        } else {
            utx_note("r.other", (long)resp);
            break;
        }
    }
    utx_note("r.itemerr", itemerr);
    utx_note("r.done", 1);
}
