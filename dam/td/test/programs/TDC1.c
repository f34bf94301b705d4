/* The first run of the restart test (cold start): four records on each of the logical queue RL, the
 * physical RP and the non-recoverable RN, two of RL and RP read and committed, one of RN read; then the
 * pending start of CTDP once it has run. */
#include "tdq.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static const char *const queues[] = {"RL", "RP", "RN"};
    char text[4];
    long failed = 0;
    int q, i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    for (q = 0; q < 3; ++q)
        for (i = 0; i < 4; ++i) {
            snprintf(text, sizeof text, "%c%d", queues[q][1] + 'a' - 'A', i);
            failed += tdq_write(eib, queues[q], text, 2) != 0;
        }
    utx_note("c1.write", failed);
    utx_note("c1.sync", (long)tdq_syncpoint(eib));
    tdq_note_read(eib, "RL", "c1.l0");
    tdq_note_read(eib, "RL", "c1.l1");
    tdq_note_read(eib, "RP", "c1.p0");
    tdq_note_read(eib, "RP", "c1.p1");
    tdq_note_read(eib, "RN", "c1.n0");
    utx_note("c1.read", (long)tdq_syncpoint(eib));
    utx_note("c1.done", 1);
    if (utx_await("t.ctdp1", 60)) tdq_note_starts(eib, "CTDP", "c1.ctdp");
}
