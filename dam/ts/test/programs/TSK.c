/* Writes an item of the recoverable queue and waits without ending its unit of work until its server is
 * killed. */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    int16_t item = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("k.resp", (long)ts_write_aux(eib, "RQ", "dead", 4, &item, 0));
    utx_note("k.item", item);
    utx_note("k.pid", (long)getpid());
    utx_await("never", 600);
}
