/* After TDKL's server was killed: QK is as TDKL found it (its record unread, no record of TDKL's) and no
 * lock of the dead server stops this task (its deadlock time-out would abend it). */
#include "tdq.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await("t.killed", 120)) return;
    tdq_note_read(eib, "QK", "kn.read");
    tdq_note_read(eib, "QK", "kn.empty");
    utx_note("kn.write", (long)tdq_write(eib, "QK", "next", 4));
    utx_note("kn.sync", (long)tdq_syncpoint(eib));
    tdq_note_read(eib, "QK", "kn.again");
    utx_note("kn.end", (long)tdq_syncpoint(eib));
    utx_note("kn.done", 1);
}
