/* Transaction PAYS: moves 25 from account ACCT0001 to ACCT0002 of file ACCOUNTS (READ UPDATE and REWRITE
 * of each), notes the payment on the temporary-storage queue PAYLOG and on the transient-data queue AUDT,
 * and STARTs transaction RPRT in 2 seconds to report PAYLOG. The task's end commits both accounts. */
#include "sample.h"

static int move(const void *eib, const char *number, long amount, long *now, char *line, size_t size) {
    sample_account a;
    uint32_t resp = sample_read_account(eib, number, &a, 1);
    if (resp == 0) {
        *now = sample_balance(&a) + amount;
        if (!sample_set_balance(&a, *now)) {
            snprintf(line, size, "PAYS: account %.8s cannot hold %ld; nothing is moved", number, *now);
            return 0;
        }
        resp = sample_rewrite_account(eib, &a);
    }
    if (resp != 0) snprintf(line, size, "PAYS: account %.8s answered %u; nothing is moved", number, (unsigned)resp);
    return resp == 0;
}

void main(const char *tranid, void *commarea, void *eib, uint32_t commlen, int16_t label) {
    char line[120];
    long from = 0, to = 0;
    (void)tranid, (void)commarea, (void)commlen, (void)label;
    if (!move(eib, "ACCT0001", -25, &from, line, sizeof line) || !move(eib, "ACCT0002", 25, &to, line, sizeof line)) {
        sample_writeq_td(eib, "CSMT", line);
        sample_abend("PAYS"); /* backs out what the unit of work changed so far */
    }
    snprintf(line, sizeof line, "moved 25 from ACCT0001 (now %ld) to ACCT0002 (now %ld)", from, to);
    sample_writeq_ts(eib, "PAYLOG", line);
    sample_writeq_td(eib, "AUDT", line);
    snprintf(line, sizeof line, "PAYS: moved 25 from ACCT0001 to ACCT0002; RPRT starts in 2 s (START answered %u)",
             (unsigned)sample_start_after(eib, "RPRT", 2));
    sample_writeq_td(eib, "CSMT", line);
}
