/* Once the test has frozen the queue's file system: a WRITEQ TD to TFRZ, which stays in the kernel inside
 * the queue's lock until the file system thaws. */
#include "tdq.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await("frozen", 120)) return;
    utx_note("h.pid", (long)getpid());
    utx_note("h.resp", (long)tdq_write(eib, "TFRZ", "held", 4));
}
