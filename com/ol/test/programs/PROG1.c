/* The open-listener mirror's program: writes its COMMAREA (at most 16 bytes, "none" without one) as an item of
 * the recoverable queue OLQ1, then adds 1 to every byte of the COMMAREA. A COMMAREA that begins with '?'
 * asks instead how many items other units of work committed to OLQ1: its own write first waits for those
 * still updating the queue to end, and the count less that item, as text, replaces the COMMAREA's first
 * bytes. */
#include "../../../../dam/ts/test/programs/tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    unsigned char *area = (unsigned char *)ca;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (len > 0 && area[0] == '?') {
        char into[32] = {0}, text[16];
        int16_t length = (int16_t)sizeof into, count = 0, item = 0;
        ts_write_aux(eib, "OLQ1", "query", 5, &item, 0);
        uint32_t resp = ts_read(eib, "OLQ1", 1, into, &length, &count);
        int n = snprintf(text, sizeof text, "%d", resp == 0 ? (int)count - 1 : -1);
        memcpy(area, text, (size_t)n < len ? (size_t)n : len);
        return;
    }
    int16_t item = 0;
    if (len > 0)
        ts_write_aux(eib, "OLQ1", area, (int16_t)(len < 16 ? len : 16), &item, 0);
    else
        ts_write_aux(eib, "OLQ1", "none", 4, &item, 0);
    for (uint32_t i = 0; i < len; ++i)
        area[i] = (unsigned char)(area[i] + 1);
}
