/* The start-up program of the queue-lock test on a frozen file system: STARTs the holder TDLH, the waiter
 * TDLW and TDLX, which writes once the holder's server is gone. */
#include "tdq.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("l0.holder", (long)tdq_start(eib, "TDLH"));
    utx_note("l0.waiter", (long)tdq_start(eib, "TDLW"));
    utx_note("l0.after", (long)tdq_start(eib, "TDLX"));
}
