/* After UOWK's server was killed: the task sees the three as UOWA committed them, and changes and commits
 * all three without waiting for a lock of the dead server (its deadlock time-out would abend it). */
#include "uow.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await("t.killed", 120)) return;
    uow_look(eib, "n");
    uow_change(eib, "n", 1300, "next");
    utx_note("n.sync", (long)tdq_syncpoint(eib));
    utx_note("n.done", 1);
}
