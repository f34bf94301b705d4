/* An IIOP target program of a unit of work: without data writes an item of the recoverable queue CBQ1; with
 * two bytes or more it writes a query item and answers, in its first data byte, how many items other units of
 * work committed to CBQ1. Its reply is the request made a Reply, its data inline. */
#include "../../../../dam/ts/test/programs/tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    unsigned char *c = (unsigned char *)ca;
    uint32_t n = 0;
    int16_t item = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (c == 0 || len < 44) return;
    memcpy(&n, c + 16, 4);
    if (n >= 2 && len > 45) {
        char into[32] = {0};
        int16_t length = (int16_t)sizeof into, count = 0;
        ts_write_aux(eib, "CBQ1", "query", 5, &item, 0);
        c[44] = ts_read(eib, "CBQ1", 1, into, &length, &count) == 0 ? (unsigned char)(count - 1) : 0xFF;
    } else {
        ts_write_aux(eib, "CBQ1", "item", 4, &item, 0);
    }
    c[40] = 1;
    c[43] = 1;
}
