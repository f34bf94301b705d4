/* Writes to the recoverable queue another server's unit of work holds, in a transaction whose deadlock
 * time-out is 5 seconds: it abends AKCS and never notes its end. */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("l.pid", (long)getpid());
    utx_note("l.before", 1);
    utx_note("l.resp", (long)ts_write_aux(eib, "RQ", "late", 4, NULL, 0));
}
