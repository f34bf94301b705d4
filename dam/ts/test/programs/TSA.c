/* The start-up program of the temporary-storage region test: items for a program in another server, a read
 * cursor shared with it, the region template's model queues, the last item, and a full task-shared pool
 * that a NOSUSPEND write meets at once while other programs wait for space (one past its time-out). */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static char big[32000];
    char into[64];
    int16_t length, count, item = 0;
    long items = 0;
    uint32_t resp = 0;
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("a.pid", (long)getpid());

    ts_write(eib, "Q1", "item1", 5, NULL, 0);
    ts_write(eib, "Q1", "item2", 5, NULL, 0);
    utx_note("a.q1.resp", (long)ts_write(eib, "Q1", "item3", 5, &item, 0));
    utx_note("a.q1.item", item);
    ts_start(eib, "TSB");
    utx_await("b.done", 60);

    for (i = 1; i <= 4; ++i) {
        char text[8];
        snprintf(text, sizeof text, "c%d", i);
        ts_write(eib, "Q2", text, (int16_t)strlen(text), NULL, 0);
    }
    ts_note_next(eib, "Q2", "a.q2.first");
    ts_start(eib, "TSC");
    utx_await("c.done", 60);
    ts_note_next(eib, "Q2", "a.q2.third");

    utx_note("a.tmp.write", (long)ts_write(eib, "TMPX", "x", 1, NULL, 0));
    length = 8;
    utx_note("a.tmp.other", (long)ts_read(eib, "TMPY", 1, into, &length, &count));
    utx_note("a.tmp.delete", (long)ts_delete(eib, "TMPX"));
    length = 8;
    utx_note("a.tmp.gone", (long)ts_read(eib, "TMPX", 1, into, &length, &count));

    for (i = 0; i < 32767 && resp == 0; ++i)
        resp = ts_write(eib, "BIG", "b", 1, &item, 0);
    utx_note("a.big.resp", (long)resp);
    utx_note("a.big.item", item);
    utx_note("a.big.over", (long)ts_write(eib, "BIG", "b", 1, &item, 0));
    length = 8;
    ts_read(eib, "BIG", 1, into, &length, &count);
    utx_note("a.big.count", count);
    utx_note("a.big.delete", (long)ts_delete(eib, "BIG"));

    memset(big, 'f', sizeof big);
    for (i = 0; i < 4; ++i)
        ts_write(eib, "SPARE", big, (int16_t)sizeof big, NULL, 0);
    while ((resp = ts_write(eib, "FULL", big, (int16_t)sizeof big, NULL, 1u << KOVA_BIT_WRITEQ_TS_NOSUSPEND)) == 0)
        ++items;
    utx_note("a.full.resp", (long)resp);
    utx_note("a.full.items", items);
    utx_await("t.start", 60); /* the test has looked for the NOSUSPEND write's messages */
    ts_start(eib, "TSN"); /* waits past its deadlock time-out */
    ts_start(eib, "TSW"); /* waits until the spare items go */
    utx_await("t.go", 60);
    utx_note("a.spare.delete", (long)ts_delete(eib, "SPARE"));
    utx_await("w.resp", 60);
    utx_note("a.full.delete", (long)ts_delete(eib, "FULL"));
    utx_note("a.done", 1);
}
