/* A unit of work over ACCOUNTS, UOWQ and UOWD backed out, then the same committed; after each the task
 * looks at all three and waits for the test to look from outside. */
#include "uow.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    uow_change(eib, "r", 1100, "undone");
    utx_note("r.rollback", (long)tdq_rollback(eib));
    uow_look(eib, "r");
    utx_note("r.done", 1);
    if (!utx_await("t.r", 120)) return;
    uow_change(eib, "c", 1100, "kept");
    utx_note("c.sync", (long)tdq_syncpoint(eib));
    uow_look(eib, "c");
    utx_note("c.done", 1);
}
