/* File control on structured file FILJ (key-sequenced, 8-byte keys, 40-byte records, not recoverable) as a
 * transaction program: a READ, a READ UPDATE and a REWRITE 3 bytes short, a WRITE 10 bytes short and one of
 * a key in use, a DELETE by key and the READ after it, then a READ UPDATE held until the test has looked
 * and an UNLOCK that releases it while the task runs; then a READ UPDATE and UNLOCK of recoverable file FILR,
 * whose record stays held until the SYNCPOINT. Each step notes its EIBRESP. */
#include "fcprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char area[41] = {0};
    char record[41] = "KEY00001rewritten-and-three-bytes-short";
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("read.resp", (long)fc_read(eib, "FILJ", "KEY00002", area, NULL, 0));
    utx_note_text("read.data", area);
    utx_note("update.resp", (long)fc_read(eib, "FILJ", "KEY00001", area, NULL, 1));
    utx_note("rewrite.resp", (long)fc_rewrite(eib, "FILJ", record, 37));
    memcpy(record, "KEY00004written-ten-bytes-short!", 32);
    utx_note("write.resp", (long)fc_write(eib, "FILJ", "KEY00004", record, 30));
    memcpy(record, "KEY00002", 8);
    utx_note("duplicate.resp", (long)fc_write(eib, "FILJ", "KEY00002", record, 40));
    utx_note("delete.resp", (long)fc_delete(eib, "FILJ", "KEY00003"));
    utx_note("gone.resp", (long)fc_read(eib, "FILJ", "KEY00003", area, NULL, 0));
    utx_note("hold.resp", (long)fc_read(eib, "FILJ", "KEY00002", area, NULL, 1));
    utx_note("held", 1);
    if (!utx_await("t.checked", 60)) return;
    utx_note("unlock.resp", (long)fc_unlock(eib, "FILJ"));
    utx_note("unlocked", 1);
    if (!utx_await("t.released", 60)) return;
    utx_note("rupdate.resp", (long)fc_read(eib, "FILR", "KEY00001", area, NULL, 1));
    utx_note("runlock.resp", (long)fc_unlock(eib, "FILR"));
    utx_note("runlocked", 1);
    if (!utx_await("t.rchecked", 60)) return;
    utx_note("sync.resp", (long)fc_syncpoint(eib, 0));
    utx_note("done", 1);
}
