/* Writes to a queue while the task-shared pool is full, in a transaction with a short deadlock time-out:
 * it abends AKCS and never notes its end. */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static char big[32000];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("n.before", 1);
    utx_note("n.resp", (long)ts_write(eib, "FULL", big, (int16_t)sizeof big, NULL, 0));
}
