/* Changes file FILT in a unit of work that backs out and again in one that commits, then STARTs FCAB, which
 * sees the committed changes and abends in the middle of its own. The test looks at the table from outside
 * between the steps. */
#include "fcprog.h"

/* WRITE of record 4, REWRITE of record 2 with 'z' after its key, DELETE of record 3. */
static void change_three(const void *eib, const char *step) {
    char rec[41], key[9], area[41], name[32];
    fc_record(rec, 4, 'a' + 4);
    snprintf(name, sizeof name, "%s.write", step);
    utx_note(name, (long)fc_write(eib, "FILT", rec, rec, 40));
    fc_key(key, 2);
    snprintf(name, sizeof name, "%s.update", step);
    utx_note(name, (long)fc_read(eib, "FILT", key, area, NULL, 1));
    fc_record(rec, 2, 'z');
    snprintf(name, sizeof name, "%s.rewrite", step);
    utx_note(name, (long)fc_rewrite(eib, "FILT", rec, 40));
    fc_key(key, 3);
    snprintf(name, sizeof name, "%s.delete", step);
    utx_note(name, (long)fc_delete(eib, "FILT", key));
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    PinCA_ArgBlock start = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_NOHANDLE);
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    change_three(eib, "back");
    utx_note("changed", 1);
    if (!utx_await("t.uncommitted", 60)) return;
    utx_note("rollback.resp", (long)fc_syncpoint(eib, 1));
    if (!utx_await("t.backedout", 60)) return;
    change_three(eib, "commit");
    utx_note("syncpoint.resp", (long)fc_syncpoint(eib, 0));
    kova_slot_set_name(start.ArgValues[KOVA_BIT_START_TRANSID], "FCAB");
    utx_note("start.resp", (long)fc_done(&start, eib));
}
