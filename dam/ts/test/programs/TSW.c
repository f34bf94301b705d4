/* Writes to a queue while the task-shared pool is full, without a time-out: it waits until space comes. */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static char big[32000];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("w.before", 1);
    utx_note("w.resp", (long)ts_write(eib, "FULL", big, (int16_t)sizeof big, NULL, 0));
}
