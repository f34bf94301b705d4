/* Writes that no backout takes beside ones that it does: the non-recoverable auxiliary queue UONQ, the
 * non-recoverable and the physically recoverable transient-data queues UOWX and UOWY, and the recoverable
 * UOWQ and logical UOWD, all in one unit of work that backs out. Once the test has looked from outside,
 * what the task itself reads of them. */
#include "uow.h"

static void write_ts(const void *eib, const char *queue, const char *text, const char *key) {
    char value[32];
    int16_t item = 0;
    uint32_t resp = ts_write_aux(eib, queue, text, (int16_t)strlen(text), &item, 0);
    snprintf(value, sizeof value, "%u:%d", (unsigned)resp, (int)item);
    utx_note_text(key, value);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    write_ts(eib, "UONQ", "stays", "b.nts");
    write_ts(eib, "UOWQ", "goes", "b.rts");
    utx_note("b.ntd", (long)tdq_write(eib, "UOWX", "stays", 5));
    utx_note("b.ptd", (long)tdq_write(eib, "UOWY", "stays", 5));
    utx_note("b.ltd", (long)tdq_write(eib, "UOWD", "goes", 4));
    utx_note("b.rollback", (long)tdq_rollback(eib));
    utx_note("b.done", 1);
    if (!utx_await("t.b", 120)) return;
    ts_note_item(eib, "UONQ", 1, 16, "b.nitem");
    ts_note_item(eib, "UOWQ", 1, 16, "b.ritem");
    tdq_note_read(eib, "UOWX", "b.nread");
    tdq_note_read(eib, "UOWY", "b.pread");
    tdq_note_read(eib, "UOWD", "b.lread");
    utx_note("b.sync", (long)tdq_syncpoint(eib));
    utx_note("b.read", 1);
}
