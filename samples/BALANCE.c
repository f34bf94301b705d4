/* Transaction BALS: writes the balance of each account of file ACCOUNTS to CSMT. */
#include "sample.h"

void main(const char *tranid, void *commarea, void *eib, uint32_t commlen, int16_t label) {
    static const char *const numbers[] = {"ACCT0001", "ACCT0002", "ACCT0003"};
    char line[120];
    unsigned i;
    (void)tranid, (void)commarea, (void)commlen, (void)label;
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
