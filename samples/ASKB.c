/* Transaction ASKB: asks the partner region for accounts. First it LINKs RBALANCE, a program defined remote
 * (RemoteSysId names the connection, RemoteName=BALANCE the program there), so that BALANCE runs in the
 * partner's mirror and reads the partner's ACCOUNTS: the account comes back in the COMMAREA and goes to CSMT.
 * Then it READs RACCOUNT, a file defined remote (RemoteName=ACCOUNTS), and writes the record the partner sent.
 * Last it LINKs RBALANCE for an account the partner does not hold: BALANCE abends BALN there, and the abend
 * comes back and ends this task with the same code. */
#include "sample.h"

/* The owner's name without its trailing blanks: its length. */
static int owner_length(const sample_account *a) {
    int n = (int)sizeof a->owner;
    while (n > 0 && a->owner[n - 1] == ' ')
        --n;
    return n;
}

static void ask(const void *eib, const char *number) {
    sample_account a;
    char line[120];
    uint32_t resp;
    memset(&a, ' ', sizeof a);
    memcpy(a.number, number, sizeof a.number);
    resp = sample_link(eib, "RBALANCE", &a, (int16_t)sizeof a);
    if (resp == 0)
        snprintf(line, sizeof line, "ASKB: the partner holds %.8s for %.*s with %ld", a.number, owner_length(&a),
                 a.owner, sample_balance(&a));
    else
        snprintf(line, sizeof line, "ASKB: LINK to RBALANCE for %s answered %u", number, (unsigned)resp);
    sample_writeq_td(eib, "CSMT", line);
}

static void read_remote(const void *eib, const char *number) {
    sample_account a;
    char line[120];
    const uint32_t resp = sample_read_file(eib, "RACCOUNT", number, &a, 0);
    if (resp == 0)
        snprintf(line, sizeof line, "ASKB: READ of RACCOUNT found %.8s for %.*s with %ld", a.number,
                 owner_length(&a), a.owner, sample_balance(&a));
    else
        snprintf(line, sizeof line, "ASKB: READ of RACCOUNT for %s answered %u", number, (unsigned)resp);
    sample_writeq_td(eib, "CSMT", line);
}

void main(const char *tranid, void *commarea, void *eib, uint32_t commlen, int16_t label) {
    (void)tranid, (void)commarea, (void)commlen, (void)label;
    ask(eib, "ACCT0002");
    read_remote(eib, "ACCT0003");
    ask(eib, "ACCT0009");
}
