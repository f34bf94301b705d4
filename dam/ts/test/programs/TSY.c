/* The abended-update test's program. As TSYW: writes item 1 of the recoverable queue RQ and commits it,
 * writes item 2 ("w.second") and notes "w.written"; once the test has taken item 1's record out of the file
 * and says "rewrite", rewrites item 1, which abends and backs its unit of work out. As TSYO: once W has
 * written, notes "o.writing" and writes an item of RQ ("o.write": resp:item), which waits for W's unit of
 * work to end, and commits it ("o.commit"). */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    int16_t item = 0;
    uint32_t resp;
    char text[32];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (strncmp(tran, "TSYW", 4) == 0) {
        utx_note("w.first", (long)(ts_write_aux(eib, "RQ", "c1", 2, &item, 0) + ts_syncpoint(eib, 0)));
        utx_note("w.second", (long)ts_write_aux(eib, "RQ", "w2", 2, &item, 0));
        utx_note("w.written", 1);
        if (!utx_await("rewrite", 120)) return;
        item = 1;
        utx_note("w.rewrite",
                 (long)ts_write_aux(eib, "RQ", "w1", 2, &item, 1u << KOVA_BIT_WRITEQ_TS_REWRITE));
        return;
    }
    if (!utx_await("w.written", 120)) return;
    utx_note("o.writing", 1);
    resp = ts_write_aux(eib, "RQ", "o2", 2, &item, 0);
    snprintf(text, sizeof text, "%u:%d", (unsigned)resp, (int)item);
    utx_note_text("o.write", text);
    utx_note("o.commit", (long)ts_syncpoint(eib, 0));
}
