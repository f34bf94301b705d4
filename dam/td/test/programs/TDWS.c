/* The start-up program of the shared-queue test: starts the worker TDWK three times, one on each free
 * server. */
#include "tdq.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    for (i = 0; i < 3; ++i)
        utx_note("ws.start", (long)tdq_start(eib, "TDWK"));
}
