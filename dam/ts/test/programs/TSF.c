/* Writes a recoverable queue and commits, then deletes it once the test holds its records: the delete
 * waits for them until the deadlock time-out abends the task. */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    int16_t item = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("f.write", (long)(ts_write_aux(eib, "RQF", "f1", 2, &item, 0) + ts_syncpoint(eib, 0)));
    if (!utx_await("t.locked", 120)) return;
    utx_note("f.delete", (long)ts_delete(eib, "RQF"));
}
