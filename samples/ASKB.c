/* Transaction ASKB: asks the partner region for two accounts by LINKing RBALANCE, a program defined remote
 * (RemoteSysId names the connection, RemoteName=BALANCE the program there), so that BALANCE runs in the
 * partner's mirror and reads the partner's ACCOUNTS. The first account is on file: its owner and balance come
 * back in the COMMAREA and go to CSMT. The second is not: BALANCE abends BALN there, and the abend comes back
 * and ends this task with the same code. */
#include "sample.h"

static void ask(const void *eib, const char *number) {
    sample_account a;
    char line[120];
    uint32_t resp;
    memset(&a, ' ', sizeof a);
    memcpy(a.number, number, sizeof a.number);
    resp = sample_link(eib, "RBALANCE", &a, (int16_t)sizeof a);
    if (resp == 0) {
        int owner = (int)sizeof a.owner;
        while (owner > 0 && a.owner[owner - 1] == ' ')
            --owner;
        snprintf(line, sizeof line, "ASKB: the partner holds %.8s for %.*s with %ld", a.number, owner, a.owner,
                 sample_balance(&a));
    } else {
        snprintf(line, sizeof line, "ASKB: LINK to RBALANCE for %s answered %u", number, (unsigned)resp);
    }
    sample_writeq_td(eib, "CSMT", line);
}

void main(const char *tranid, void *commarea, void *eib, uint32_t commlen, int16_t label) {
    (void)tranid, (void)commarea, (void)commlen, (void)label;
    ask(eib, "ACCT0002");
    ask(eib, "ACCT0009");
}
