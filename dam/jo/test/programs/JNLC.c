/* The start-up program of the crucial-journal test: a record of crucial journal 06, whose file cannot be
 * written, halts the region; nothing after it runs. */
#include "jnlcmds.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    uint32_t reqid = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);

    utx_note("c.before", 1);
    utx_note("c.after", (long)journal(eib, 6, "C1", "never written", 0, &reqid));
}
