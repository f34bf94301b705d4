/* Reads and writes the logical queue QK and waits without ending its unit of work until its server is
 * killed. */
#include "tdq.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    tdq_note_read(eib, "QK", "kl.read");
    utx_note("kl.write", (long)tdq_write(eib, "QK", "dead", 4));
    utx_note("kl.pid", (long)getpid());
    utx_await("never", 600);
}
