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

static uint32_t browse(void *eib, uint16_t op, char *next, char *trans, uint32_t *h, uint32_t *m, uint32_t *s) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_REQID, 1u << KOVA_BIT_NOHANDLE);
    if (op == KOVA_OP_NEXT) {
        utx_list_area(&b, KOVA_OP_REQID, next);
        utx_list_area(&b, KOVA_OP_TRANSID, trans);
        utx_list(&b, KOVA_OP_AFTER, 0);
        utx_list_area(&b, KOVA_OP_HOURS, h);
        utx_list_area(&b, KOVA_OP_MINUTES, m);
        utx_list_area(&b, KOVA_OP_SECONDS, s);
    }
    utx_list(&b, op, 0);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* The seconds until the pending run of CATS, or -1. */
static long catsAfter(void *eib) {
    char next[9] = {0}, trans[5] = {0};
    uint32_t h = 0, m = 0, s = 0;
    long after = -1;
    int i;
    if (browse(eib, KOVA_OP_START, next, trans, &h, &m, &s) != 0) return -2;
    for (i = 0; i < 100 && after < 0 && browse(eib, KOVA_OP_NEXT, next, trans, &h, &m, &s) == 0; ++i)
        if (strncmp(trans, "CATS", 4) == 0) after = (long)(h * 3600 + m * 60 + s);
    browse(eib, KOVA_OP_END, next, trans, &h, &m, &s);
    return after;
}

static void pause10th(void) {
    const struct timespec tenth = {0, 100000000};
    nanosleep(&tenth, NULL);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    long after, t0, t1;
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await("go1", 120)) return;
    utx_note("boot.after", catsAfter(eib));
    lq_start(eib, "CATS", NULL, 0, NULL);
    lq_syncpoint(eib, "syncpoint.cats");
    for (i = 0; i < 600 && (after = catsAfter(eib)) != -1; ++i)
        pause10th();
    utx_note("idle.after", after);

    utx_set2(eib, "outservice", KOVA_FN_SET_CONNECTION, KOVA_OP_CONNECTION, "RGB", KOVA_OP_SERVSTATUS, 74, 0, 0);
    t0 = utx_seconds();
    lq_start(eib, "STRQ", "q1", 0, NULL);
    after = catsAfter(eib);
    t1 = utx_seconds();
    utx_note("queued.due", after < 0 ? after : t1 + after - t0);
    utx_note("queued.took", t1 - t0);
    lq_syncpoint(eib, "syncpoint.q1");
    utx_set2(eib, "inservice", KOVA_FN_SET_CONNECTION, KOVA_OP_CONNECTION, "RGB", KOVA_OP_SERVSTATUS, 73, 0, 0);

    lq_start(eib, "CATS", NULL, 0, NULL);
    lq_syncpoint(eib, "syncpoint.cats");
    for (i = 0; i < 600 && fs_region_stat(0x30004u) < 1; ++i)
        pause10th();
    utx_note("read", fs_region_stat(0x30004u));
    lq_start(eib, "CATS", NULL, 0, NULL);
    lq_syncpoint(eib, "syncpoint.cats");
    utx_note("second", 1);
}
