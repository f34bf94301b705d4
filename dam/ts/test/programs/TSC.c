/* Takes one item with READQ NEXT from a queue the start-up program reads too. */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    ts_note_next(eib, "Q2", "c.second");
    utx_note("c.done", 1);
}
