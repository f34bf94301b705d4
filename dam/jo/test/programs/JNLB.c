/* Started by JNLA: WAIT JOURNAL for journal 07, whose last record another task wrote, then a record of its
 * own forced by WAIT JOURNAL. */
#include "jnlcmds.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    uint32_t reqid = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);

    utx_note("b.other", (long)wait_journal(eib, 7, 1));
    utx_note("b.write", (long)journal(eib, 7, "B1", "third", 0, &reqid));
    utx_note("b.own", (long)wait_journal(eib, 7, reqid));
    utx_note("b.done", 1);
}
