/* Transaction BALS: writes the balance of each account of file ACCOUNTS to CSMT. LINKed with a COMMAREA of
 * an account record, it reads the account whose number the COMMAREA begins with into it instead, and abends
 * BALN when that account is not on file. */
#include "sample.h"

void main(const char *tranid, void *commarea, void *eib, uint32_t commlen, int16_t label) {
    static const char *const numbers[] = {"ACCT0001", "ACCT0002", "ACCT0003"};
    char line[120];
    unsigned i;
    (void)tranid, (void)label;
    if (commarea != NULL && commlen >= sizeof(sample_account)) {
        sample_account *a = (sample_account *)commarea;
        char number[sizeof a->number + 1];
        memcpy(number, a->number, sizeof a->number);
        number[sizeof a->number] = 0;
        if (sample_read_account(eib, number, a, 0) != 0) sample_abend("BALN");
        return;
    }
    for (i = 0; i < sizeof numbers / sizeof numbers[0]; ++i) {
        sample_account a;
        uint32_t resp = sample_read_account(eib, numbers[i], &a, 0);
        if (resp == 0)
            snprintf(line, sizeof line, "BALS: %.8s %.16s %ld", a.number, a.owner, sample_balance(&a));
        else
            snprintf(line, sizeof line, "BALS: %s answered %u", numbers[i], (unsigned)resp);
        sample_writeq_td(eib, "CSMT", line);
    }
}
