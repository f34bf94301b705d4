/* Reads the queue whose delete timed out, then deletes it for good. */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await("t.read", 120)) return;
    ts_note_item(eib, "RQF", 1, 8, "r.read");
    utx_note("r.delete", (long)(ts_delete(eib, "RQF") + ts_syncpoint(eib, 0)));
    utx_note("r.done", 1);
}
