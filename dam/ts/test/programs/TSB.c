/* Reads in another server the items the start-up program wrote, one past the last. */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("b.pid", (long)getpid());
    ts_note_next(eib, "Q1", "b.1");
    ts_note_next(eib, "Q1", "b.2");
    ts_note_next(eib, "Q1", "b.3");
    ts_note_next(eib, "Q1", "b.4");
    utx_note("b.done", 1);
}
