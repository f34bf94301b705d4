/* Once the holder's server was killed and the file system thawed: a WRITEQ TD to TFRZ, which gets the lock
 * the region took back from the dead server. */
#include "tdq.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await("reaped", 120)) return;
    utx_note("x.resp", (long)tdq_write(eib, "TFRZ", "third", 5));
}
