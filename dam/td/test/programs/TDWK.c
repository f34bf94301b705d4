/* A worker of the shared-queue test: once the test says go, it reads the input queue TINP until QZERO and
 * writes each record it read to the output queue TOUT as "pid:record", while the other workers do the same
 * in their servers. It notes how many it moved and the responses that ended it. */
#include "tdq.h"
#include "tdread.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char into[64], out[96], key[48];
    long moved = 0;
    uint32_t read = 0, written = 0;
    const long pid = (long)getpid();
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    snprintf(key, sizeof key, "wk%ld.ready", pid);
    utx_note(key, 1);
    if (!utx_await("go", 60)) return;
    for (;;) {
        read = readq(eib, "TINP", into, sizeof into);
        if (read != 0) break;
        snprintf(out, sizeof out, "%ld:%s", pid, into);
        written = tdq_write(eib, "TOUT", out, (int16_t)strlen(out));
        if (written != 0) break;
        ++moved;
    }
    snprintf(key, sizeof key, "wk%ld.write", pid);
    utx_note(key, (long)written);
    snprintf(key, sizeof key, "wk%ld.moved", pid);
    utx_note(key, moved);
    snprintf(key, sizeof key, "wk%ld.end", pid);
    utx_note(key, (long)read);
}
