/* The start-up program of the journal region test: a record of journal 07 written with WAIT, one without
 * and forced by WAIT JOURNAL, JIDERR for journal 0, then JNLB started, which is not the last writer. */
#include "jnlcmds.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    uint32_t first = 0, second = 0, none = 0;
    PinCA_ArgBlock s;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);

    utx_note("a.wait", (long)journal(eib, 7, "A1", "first record", 1u << KOVA_BIT_JOURNAL_WAIT, &first));
    utx_note("a.reqid1", (long)first);
    utx_note("a.nowait", (long)journal(eib, 7, "A2", "second", 0, &second));
    utx_note("a.reqid2", (long)second);
    utx_note("a.waitj", (long)wait_journal(eib, 7, second));
    utx_note("a.jiderr", (long)journal(eib, 0, "A3", "none", 0, &none));

    s = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(s.ArgValues[KOVA_BIT_START_TRANSID], "JNLB");
    kova_api_exec_c(&s);
    utx_note("a.start", (long)utx_resp(eib));
    utx_note("a.done", 1);
}
