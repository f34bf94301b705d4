/* Region A's program of the key tests, B down. When the test says "go1" (A's protected table missing): a
 * START NOCHECK PROTECT with "lost" and the SYNCPOINT that finds B unreachable (its response and the
 * milliseconds it took noted, then "lost"). Once it says "go2": with RGB out of service a START NOCHECK with
 * "k0" and one with PROTECT and "k1", queued at once, and a SYNCPOINT ("first"). Started again after A's
 * auto start, once the test says "go3": "k2" the same way ("auto"); after A's cold start, once it says
 * "go4": "c0" with PROTECT ("cold"). */
#include "kovalist.h"
#include "lqprograms.h"

#include "../../../fs/test/programs/fsprograms.h"

static void outOfService(void *eib) {
    utx_set2(eib, "outservice", KOVA_FN_SET_CONNECTION, KOVA_OP_CONNECTION, "RGB", KOVA_OP_SERVSTATUS, 74, 0, 0);
}

/* Once the test says go: data queued at once with RGB out of service, with PROTECT when asked, and a
 * SYNCPOINT ("syncpoint.<done>"); then done noted. */
static void queueOne(void *eib, const char *go, const char *data, int protect, const char *done) {
    char key[32];
    if (!utx_await(go, 300)) return;
    outOfService(eib);
    lq_start(eib, "STRQ", data, protect, NULL);
    snprintf(key, sizeof key, "syncpoint.%s", done);
    lq_syncpoint(eib, key);
    utx_note(done, 1);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    long began;
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (utx_await("auto", 0)) {
        queueOne(eib, "go4", "c0", 1, "cold");
        return;
    }
    if (utx_await("first", 0)) {
        queueOne(eib, "go3", "k2", 0, "auto");
        return;
    }
    for (i = 0; i < 1200 && !utx_await("go1", 0) && !utx_await("go2", 0); ++i) {
        const struct timespec tenth = {0, 100000000};
        nanosleep(&tenth, NULL);
    }
    if (utx_await("go1", 0)) {
        lq_start(eib, "STRQ", "lost", 1, NULL);
        began = fs_now_ns();
        lq_syncpoint(eib, "syncpoint.lost");
        utx_note("lost.ms", (fs_now_ns() - began) / 1000000);
        utx_note("lost", 1);
    }
    if (!utx_await("go2", 300)) return;
    outOfService(eib);
    lq_start(eib, "STRQ", "k0", 0, NULL);
    lq_start(eib, "STRQ", "k1", 1, NULL);
    lq_syncpoint(eib, "syncpoint.first");
    utx_note("first", 1);
}
