/* The trigger transaction of the logical queue QG: reads what the queue holds and notes how much. */
#include "tdq.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char into[64];
    int16_t length;
    long count = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("g.ran", 1);
    for (;;) {
        length = (int16_t)(sizeof into - 1);
        memset(into, 0, sizeof into);
        if (tdq_read(eib, "QG", into, &length, 0) != 0 || strcmp(into, "kept") != 0) break;
        ++count;
    }
    utx_note("g.count", count);
    utx_note("g.sync", (long)tdq_syncpoint(eib));
    utx_note("g.done", 1);
}
