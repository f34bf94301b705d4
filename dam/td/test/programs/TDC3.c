/* The third run of the restart test (auto start after every process was killed): once the test has looked
 * at the files, each queue read to its end, a record written to RL and committed, CTDP's pending start,
 * and CTDP run once more by a START. */
#include "tdq.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("c3.ready", 1);
    if (!utx_await("t.read3", 60)) return;
    tdq_note_read(eib, "RL", "c3.l1");
    tdq_note_read(eib, "RL", "c3.l2");
    tdq_note_read(eib, "RL", "c3.l3");
    tdq_note_read(eib, "RP", "c3.p1");
    tdq_note_read(eib, "RP", "c3.p2");
    tdq_note_read(eib, "RP", "c3.p3");
    tdq_note_read(eib, "RN", "c3.n");
    utx_note("c3.write", (long)tdq_write(eib, "RL", "l5", 2));
    utx_note("c3.sync", (long)tdq_syncpoint(eib));
    if (utx_await("t.ctdp3", 60)) tdq_note_starts(eib, "CTDP", "c3.ctdp");
    utx_note("c3.ctdp.start", (long)tdq_start(eib, "CTDP"));
    utx_note("c3.done", 1);
}
