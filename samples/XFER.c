/* Transaction XFER: moves 10 from account ACCT0002 here to ACCT0002 in the partner region in one unit of
 * work. WACCOUNT is the partner's ACCOUNTS, defined remote on the wexa_tcp connection WXB: its READ UPDATE and
 * REWRITE run in the partner's mirror, and the SYNCPOINT commits both regions' changes together, by two-phase
 * commit over the peer-to-peer executive. Run as transaction XFRH it says on CSMT which application server it
 * runs in and waits a minute before the syncpoint: the demo kills that server in the wait, and neither region
 * keeps its change. */
#include "sample.h"

#include <unistd.h>

/* READ UPDATE of ACCT0002 in file, its balance moved by delta, REWRITE. */
static uint32_t move(const void *eib, const char *file, long delta, long *balance) {
    sample_account a;
    uint32_t resp = sample_read_file(eib, file, "ACCT0002", &a, 1);
    if (resp == 0 && !sample_set_balance(&a, sample_balance(&a) + delta)) return 1;
    if (resp == 0) resp = sample_rewrite_file(eib, file, &a);
    *balance = sample_balance(&a);
    return resp;
}

void main(const char *tranid, void *commarea, void *eib, uint32_t commlen, int16_t label) {
    char line[160];
    long here = 0, there = 0;
    uint32_t resp;
    const int hold = memcmp(tranid, "XFRH", 4) == 0;
    (void)commarea, (void)commlen, (void)label;
    resp = move(eib, "ACCOUNTS", -10, &here);
    if (resp == 0) resp = move(eib, "WACCOUNT", 10, &there);
    if (resp != 0) {
        snprintf(line, sizeof line, "XFER: a READ UPDATE or REWRITE answered %u; the task abends", (unsigned)resp);
        sample_writeq_td(eib, "CSMT", line);
        sample_abend("XFER");
    }
    if (hold) {
        snprintf(line, sizeof line, "XFER: server %ld holds ACCT0002 at %ld here and %ld there and waits", (long)getpid(),
                 here, there);
        sample_writeq_td(eib, "CSMT", line);
        sample_delay(eib, 60);
    }
    resp = sample_syncpoint(eib);
    snprintf(line, sizeof line, "XFER: moved 10 to the partner's ACCT0002 (%ld here, %ld there): SYNCPOINT answered %u",
             here, there, (unsigned)resp);
    sample_writeq_td(eib, "CSMT", line);
}
