/* Notes its process id ("pd.pid"): a server that has run a task, for its test to stop. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("pd.pid", (long)getpid());
}
