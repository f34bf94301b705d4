/* Starts CAGE when the test says the server of its first run was killed; then notes what is left of the
 * two aged queues. */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char into[8];
    int16_t length = (int16_t)sizeof into, count = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("w.pid", (long)getpid());
    if (!utx_await("t.killed", 300)) return;
    utx_note("w.cage", (long)ts_start(eib, "CAGE"));
    if (!utx_await("t.purged", 300)) return;
    utx_note("w.a", (long)ts_read(eib, "CAGEA", 1, into, &length, &count));
    length = (int16_t)sizeof into;
    utx_note("w.b", (long)ts_read(eib, "CAGEB", 1, into, &length, &count));
    utx_note("w.done", 1);
}
