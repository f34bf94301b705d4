/* Once UOWA has committed: a unit of work over ACCOUNTS, UOWQ and UOWD that never ends, for the test to
 * kill its server. */
#include "uow.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await("t.c", 120)) return;
    uow_change(eib, "k", 1200, "dead");
    utx_note("k.pid", (long)getpid());
    utx_await("never", 600);
}
