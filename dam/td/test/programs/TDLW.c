/* Once the holder is inside the lock: a WRITEQ TD to TFRZ, which waits for the lock for the transaction's
 * DeadLockTimeout and abends AKCS. */
#include "tdq.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await("go", 120)) return;
    utx_note("w.pid", (long)getpid());
    utx_note("w.resp", (long)tdq_write(eib, "TFRZ", "waiter", 6));
}
