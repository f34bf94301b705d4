/* Fills the recoverable queue RQFULL to its last item in one unit of work, is refused one more, and has
 * another server write it (TSO1: AKCS behind the name this unit of work holds); after its SYNCPOINT a
 * refused write and a refused rewrite each leave the name free for another server's write (TSO2, TSO3). */
#include "tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    uint32_t resp = 0;
    int16_t item = 0;
    long written = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("q.pid", (long)getpid());
    while (written < 32766 && (resp = ts_write_aux(eib, "RQFULL", "f", 1, NULL, 0)) == 0)
        ++written;
    utx_note("q.written", written);
    utx_note("q.held", (long)ts_write_aux(eib, "RQFULL", "over", 4, NULL, 0));
    ts_start(eib, "TSO1");
    utx_await("t.akcs", 60);
    utx_note("q.sync", (long)ts_syncpoint(eib, 0));
    utx_note("q.full", (long)ts_write_aux(eib, "RQFULL", "over", 4, NULL, 0));
    ts_start(eib, "TSO2");
    utx_await("o.TSO2", 60);
    item = 32767;
    utx_note("q.rewrite",
             (long)ts_write_aux(eib, "RQFULL", "none", 4, &item, 1u << KOVA_BIT_WRITEQ_TS_REWRITE));
    ts_start(eib, "TSO3");
    utx_await("o.TSO3", 60);
    utx_note("q.delete", (long)ts_delete(eib, "RQFULL"));
    utx_note("q.done", (long)ts_syncpoint(eib, 0));
}
