/* Transaction HOLD: adds 1,000,000 to account ACCT0003 and then waits a minute before its syncpoint, saying
 * on CSMT which application server it runs in. The demo kills that server in the wait: the change was never
 * committed, so the table keeps the old balance. */
#include "sample.h"

#include <unistd.h>

void main(const char *tranid, void *commarea, void *eib, uint32_t commlen, int16_t label) {
    sample_account a;
    char line[120];
    uint32_t resp = sample_read_account(eib, "ACCT0003", &a, 1);
    (void)tranid, (void)commarea, (void)commlen, (void)label;
    if (resp == 0 && sample_set_balance(&a, sample_balance(&a) + 1000000)) resp = sample_rewrite_account(eib, &a);
    snprintf(line, sizeof line, "HOLD: server %ld changed ACCT0003 to %ld (REWRITE answered %u) and waits", (long)getpid(),
             sample_balance(&a), (unsigned)resp);
    sample_writeq_td(eib, "CSMT", line);
    resp = sample_delay(eib, 60);
    snprintf(line, sizeof line, "HOLD: DELAY answered %u, SYNCPOINT %u", (unsigned)resp,
             (unsigned)sample_syncpoint(eib));
    sample_writeq_td(eib, "CSMT", line);
}
