/* Transaction FCAB: reads what FCWR committed, then writes record 5, rewrites record 1 and deletes record 4
 * of FILT and abends before its syncpoint. */
#include "fcprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    PinCA_ArgBlock abend = kova_block(KOVA_FN_ABEND, 1u << KOVA_BIT_ABEND_ABCODE);
    char rec[41], key[9], area[41] = {0};
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    fc_key(key, 4);
    utx_note("next.read.resp", (long)fc_read(eib, "FILT", key, area, NULL, 0));
    utx_note_text("next.read.data", area);
    fc_key(key, 3);
    utx_note("next.missing.resp", (long)fc_read(eib, "FILT", key, area, NULL, 0));
    fc_record(rec, 5, 'a' + 5);
    utx_note("abend.write", (long)fc_write(eib, "FILT", rec, rec, 40));
    fc_key(key, 1);
    utx_note("abend.update", (long)fc_read(eib, "FILT", key, area, NULL, 1));
    fc_record(rec, 1, 'y');
    utx_note("abend.rewrite", (long)fc_rewrite(eib, "FILT", rec, 40));
    fc_key(key, 4);
    utx_note("abend.delete", (long)fc_delete(eib, "FILT", key));
    utx_note("abending", 1);
    kova_slot_set_name(abend.ArgValues[KOVA_BIT_ABEND_ABCODE], "FCAB");
    kova_api_exec_c(&abend);
    utx_note("abend.came.back", 1);
}
