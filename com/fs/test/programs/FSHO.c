/* Keeps its server busy until the test lets it go: notes its process ("fsho.pid") and waits for
 * "fsho.release" (at most two minutes), then notes "fsho.done". */
#include "fsprograms.h"

#include <unistd.h>

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("fsho.pid", (long)getpid());
    utx_await("fsho.release", 120);
    utx_note("fsho.done", 1);
}
