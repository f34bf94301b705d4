/* Reads records of file FILT by key as a transaction program: a record, a short LENGTH, a missing key, then a
 * READ UPDATE held until the test has looked at the row, released by SYNCPOINT. Each step notes its EIBRESP. */
#include "fcprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char area[41] = {0}, shortArea[41];
    int16_t length = 10;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("read.resp", (long)fc_read(eib, "FILT", "KEY00002", area, NULL, 0));
    utx_note_text("read.data", area);
    memset(shortArea, '#', 40);
    shortArea[40] = 0;
    utx_note("short.resp", (long)fc_read(eib, "FILT", "KEY00003", shortArea, &length, 0));
    utx_note("short.length", length);
    utx_note_text("short.data", shortArea);
    utx_note("missing.resp", (long)fc_read(eib, "FILT", "KEY00009", area, NULL, 0));
    utx_note("update.resp", (long)fc_read(eib, "FILT", "KEY00001", area, NULL, 1));
    utx_note("held", 1);
    if (!utx_await("t.checked", 60)) return;
    utx_note("sync.resp", (long)fc_syncpoint(eib, 0));
    utx_note("released", 1);
}
