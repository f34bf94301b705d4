/* An IIOP target program that notes its process as "iiopw.pid" and waits, up to 120 s, to be killed with
   its server. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("iiopw.pid", (long)getpid());
    utx_await("t.never", 120);
}
