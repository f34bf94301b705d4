/* Started by TDR1 on the other server: the next record of TINP, then, once TDR1 has read the last one,
 * QZERO. */
#include "tdread.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char into[64];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);

    utx_note("r2.pid", (long)getpid());
    readq(eib, "TINP", into, sizeof into);
    utx_note_text("r2.first", into);
    if (!utx_await("r1.read", 30)) return;
    utx_note("r2.end", (long)readq(eib, "TINP", into, sizeof into));
}
