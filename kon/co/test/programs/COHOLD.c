/* Holds its server: notes its process ("hold.pid") and waits for a note that never comes. */
#include "kovanotes.h"

#include <unistd.h>

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("hold.pid", (long)getpid());
    utx_await("never", 600);
}
