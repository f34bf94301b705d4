/* Region A's program of the CATS rescheduling test, B down, ISCDelayMinutes 0. Once the test says "go1": with
 * RGB out of service a START NOCHECK with "q1", queued at once (the scheduled CATS runs that cannot ship it
 * follow each other 10 s apart); once such a run has scheduled the next at least 5 s ahead, RGB back in
 * service and a START of CATS, which reads q1 and then waits for its connect to B ("manual.read": the
 * seconds the scheduled run still had to wait then, -1 none). Once the test says "go2" (the scheduled run
 * has found that CATS running): the seconds until the next scheduled run, -1 when none comes within 40 s
 * ("rescheduled"). */
#include "kovalist.h"
#include "lqprograms.h"

#include "../../../fs/test/programs/fsprograms.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    long after = -1, read;
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await("go1", 120)) return;
    utx_set2(eib, "outservice", KOVA_FN_SET_CONNECTION, KOVA_OP_CONNECTION, "RGB", KOVA_OP_SERVSTATUS, 74, 0, 0);
    lq_start(eib, "STRQ", "q1", 0, NULL);
    lq_syncpoint(eib, "syncpoint.q1");
    for (i = 0; i < 600 && ((after = lq_cats_after(eib)) < 5 || fs_region_stat(0x30004u) < 1); ++i)
        lq_pause10th();
    utx_set2(eib, "inservice", KOVA_FN_SET_CONNECTION, KOVA_OP_CONNECTION, "RGB", KOVA_OP_SERVSTATUS, 73, 0, 0);
    read = fs_region_stat(0x30004u);
    lq_start(eib, "CATS", NULL, 0, NULL);
    lq_syncpoint(eib, "syncpoint.cats");
    for (i = 0; i < 600 && fs_region_stat(0x30004u) == read; ++i)
        lq_pause10th();
    utx_note("manual.read", lq_cats_after(eib));
    if (!utx_await("go2", 120)) return;
    for (i = 0; i < 400 && (after = lq_cats_after(eib)) < 0; ++i)
        lq_pause10th();
    utx_note("rescheduled", after);
}
