/* Region A's program of the CATS scheduling test, B down. Once the test says "go1": the seconds still to wait
 * of the CATS run the region start scheduled ("boot.after", -1: none pending); a START of CATS, which finds
 * both files empty and cancels that run ("idle.after" once none is pending); with RGB out of service a START
 * NOCHECK with "q1", queued at once, and when the CATS run its queueing scheduled is due, in seconds after
 * the queueing ("queued.due", "queued.took" the seconds the START and the look took); RGB back in service, a
 * START of CATS, which reads q1 and then waits for its connect to B, and once it has read it ("read") a
 * second START of CATS, which finds that one running ("second"). */
#include "kovalist.h"
#include "lqprograms.h"

#include "../../../fs/test/programs/fsprograms.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    long after, t0, t1;
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await("go1", 120)) return;
    utx_note("boot.after", lq_cats_after(eib));
    lq_start(eib, "CATS", NULL, 0, NULL);
    lq_syncpoint(eib, "syncpoint.cats");
    for (i = 0; i < 600 && (after = lq_cats_after(eib)) != -1; ++i)
        lq_pause10th();
    utx_note("idle.after", after);

    utx_set2(eib, "outservice", KOVA_FN_SET_CONNECTION, KOVA_OP_CONNECTION, "RGB", KOVA_OP_SERVSTATUS, 74, 0, 0);
    t0 = utx_seconds();
    lq_start(eib, "STRQ", "q1", 0, NULL);
    after = lq_cats_after(eib);
    t1 = utx_seconds();
    utx_note("queued.due", after < 0 ? after : t1 + after - t0);
    utx_note("queued.took", t1 - t0);
    lq_syncpoint(eib, "syncpoint.q1");
    utx_set2(eib, "inservice", KOVA_FN_SET_CONNECTION, KOVA_OP_CONNECTION, "RGB", KOVA_OP_SERVSTATUS, 73, 0, 0);

    lq_start(eib, "CATS", NULL, 0, NULL);
    lq_syncpoint(eib, "syncpoint.cats");
    for (i = 0; i < 600 && fs_region_stat(0x30004u) < 1; ++i)
        lq_pause10th();
    utx_note("read", fs_region_stat(0x30004u));
    lq_start(eib, "CATS", NULL, 0, NULL);
    lq_syncpoint(eib, "syncpoint.cats");
    utx_note("second", 1);
}
