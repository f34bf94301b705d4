/* A start-up program whose server dies by a signal at once, with no abend of its own: it notes the process
 * and kills it. */
#include "utxprog.h"

#include <signal.h>

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("k.pid", (long)getpid());
    kill(getpid(), SIGKILL);
}
