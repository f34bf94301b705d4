/* The second run of the restart test (auto start after a normal shutdown): the next record of each queue,
 * one more written to each and committed, CTDP's pending start; then a unit of work that reads RL and RP
 * and writes RL is left open until every process of the region is killed. */
#include "tdq.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    long failed = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    tdq_note_read(eib, "RL", "c2.l");
    tdq_note_read(eib, "RP", "c2.p");
    tdq_note_read(eib, "RN", "c2.n");
    failed += tdq_write(eib, "RL", "l4", 2) != 0;
    failed += tdq_write(eib, "RP", "p4", 2) != 0;
    failed += tdq_write(eib, "RN", "n4", 2) != 0;
    utx_note("c2.write", failed);
    utx_note("c2.sync", (long)tdq_syncpoint(eib));
    if (utx_await("t.ctdp2", 60)) tdq_note_starts(eib, "CTDP", "c2.ctdp");
    tdq_note_read(eib, "RL", "c2.open.l");
    tdq_note_read(eib, "RP", "c2.open.p");
    utx_note("c2.open.write", (long)tdq_write(eib, "RL", "lx", 2));
    utx_note("c2.open", 1);
    utx_await("never", 600);
}
