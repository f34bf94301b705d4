/* Another server's write of the full recoverable queue RQFULL, noted under its transaction's name: ITEMERR
 * at once while the queue's name is free, AKCS after its 5-second deadlock time-out (never noted) while a
 * unit of work holds it. */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char key[16];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    snprintf(key, sizeof key, "o.%.4s.pid", tran);
    utx_note(key, (long)getpid());
    snprintf(key, sizeof key, "o.%.4s", tran);
    utx_note(key, (long)ts_write_aux(eib, "RQFULL", "other", 5, NULL, 0));
}
