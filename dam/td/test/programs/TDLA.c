/* Logical queues' units of work in a real region: five writes to QG backed out and five committed (its
 * trigger level is 5), a record of QR read and backed out for TDN to read, a read of QB committed with a new
 * recoverable TS queue in one syncpoint, and a committed record of QK for TDKL, which the test kills inside
 * its unit of work, and TDKN, which comes after it. Each step notes its EIBRESP. */
#include "tdq.h"

#include "../../../ts/test/programs/tsprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    int16_t item = 0;
    long failed = 0;
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);

    for (i = 0; i < 5; ++i)
        failed += (long)tdq_write(eib, "QG", "undone", 6);
    utx_note("g.undone", failed);
    utx_note("g.rollback", (long)tdq_rollback(eib));
    for (i = 0; i < 5; ++i)
        failed += (long)tdq_write(eib, "QG", "kept", 4);
    utx_note("g.kept", failed);
    utx_note("g.sync", (long)tdq_syncpoint(eib));

    utx_note("r.write", (long)tdq_write(eib, "QR", "keep", 4));
    utx_note("r.sync", (long)tdq_syncpoint(eib));
    tdq_note_read(eib, "QR", "r.read");
    utx_note("r.rollback", (long)tdq_rollback(eib));
    utx_note("r.start", (long)tdq_start(eib, "TDN"));

    utx_note("b.write", (long)(tdq_write(eib, "QB", "b0", 2) + tdq_write(eib, "QB", "b1", 2)));
    utx_note("b.first", (long)tdq_syncpoint(eib));
    tdq_note_read(eib, "QB", "b.read");
    utx_note("b.ts", (long)ts_write_aux(eib, "RQ", "with-td", 7, &item, 0));
    utx_note("b.sync", (long)tdq_syncpoint(eib));

    utx_note("k.write", (long)tdq_write(eib, "QK", "k0", 2));
    utx_note("k.sync", (long)tdq_syncpoint(eib));
    utx_note("k.start", (long)(tdq_start(eib, "TDKL") + tdq_start(eib, "TDKN")));
    utx_note("a.done", 1);
}
