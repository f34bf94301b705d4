/* Server-side transactions on recoverable file FILR: a WRITE and a SYNCPOINT commit on the file server;
 * then a WRITE whose server session the test ends before the next SYNCPOINT, which the file server then
 * refuses to commit. Each step notes its EIBRESP; the server process notes its id. */
#include "fcprog.h"

#include <unistd.h>

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char record[41];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("pid", (long)getpid());
    fc_record(record, 4, 'w');
    utx_note("write.resp", (long)fc_write(eib, "FILR", "KEY00004", record, 40));
    utx_note("sync.resp", (long)fc_syncpoint(eib, 0));
    utx_note("committed", 1);
    if (!utx_await("t.checked", 60)) return;
    fc_record(record, 5, 'w');
    utx_note("again.resp", (long)fc_write(eib, "FILR", "KEY00005", record, 40));
    utx_note("written", 1);
    if (!utx_await("t.ended", 60)) return;
    utx_note("refused.resp", (long)fc_syncpoint(eib, 0));
    utx_note("done", 1);
}
