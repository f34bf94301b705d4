/* Region A's program of the lost-partner test. Once the test says "go1": a START NOCHECK of STRQ with "one",
 * sent by the SYNCPOINT that follows. Once it says "go2": a START NOCHECK with "cut1" and one with PROTECT and
 * "cut2", then a SYNCPOINT whose exchange with B fails after A committed (the task abends). */
#include "kovalist.h"
#include "kovanotes.h"
#include "lqprograms.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await("go1", 120)) return;
    lq_start(eib, "STRQ", "one", 0, NULL);
    lq_syncpoint(eib, "syncpoint.one");
    utx_note("sent", 1);
    if (!utx_await("go2", 120)) return;
    lq_start(eib, "STRQ", "cut1", 0, NULL);
    lq_start(eib, "STRQ", "cut2", 1, NULL);
    utx_note("syncing", 1);
    lq_syncpoint(eib, "syncpoint.cut");
}
