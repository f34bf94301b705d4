/* Region A's program of the killed-partner test. Once the test says "go1": a START NOCHECK of STRQ with "one",
 * sent by the SYNCPOINT that follows. Once it says "go2" (B is down by then) and A's listener has seen the
 * connection go (its state, at the offset KOVATEST_STATE_AT gives, no longer 4): a START NOCHECK with "down"
 * and one with PROTECT and "prot", then a SYNCPOINT; the local queue's statistics noted ("queued.<item>").
 * Started again after A's restart, it notes the statistics as "after.<item>" once the test says "check". */
#include "kovalist.h"
#include "kovanotes.h"
#include "lqprograms.h"

#include "../../../fs/test/programs/fsprograms.h"

/* Items 0x30000-0x30004 of the region's list as "<prefix>.<last hex digit>". */
static void stats(const char *prefix) {
    char key[32];
    uint32_t i;
    for (i = 0; i < 5; ++i) {
        snprintf(key, sizeof key, "%s.%u", prefix, i);
        utx_note(key, fs_region_stat(0x30000u + i));
    }
}

/* Connection RGB's state, or -1. */
static long state(void) {
    const char *at = getenv("KOVATEST_STATE_AT");
    void *entry = 0;
    long value;
    if (at == 0 || RegCO_GetPtrRun("RGB", &entry, 1) != 0) return -1;
    value = (long)*(const uint32_t *)((const char *)entry + atoi(at));
    RegCO_DeltaIEntry(entry, 0, 2);
    return value;
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (utx_await("queued", 0)) {
        if (utx_await("check", 300)) stats("after");
        return;
    }
    if (!utx_await("go1", 120)) return;
    lq_start(eib, "STRQ", "one", 0, NULL);
    lq_syncpoint(eib, "syncpoint.one");
    utx_note("sent", 1);
    if (!utx_await("go2", 120)) return;
    for (i = 0; i < 300 && state() == 4; ++i) {
        const struct timespec tenth = {0, 100000000};
        nanosleep(&tenth, NULL);
    }
    utx_note("lost.state", state());
    lq_start(eib, "STRQ", "down", 0, NULL);
    lq_start(eib, "STRQ", "prot", 1, NULL);
    lq_syncpoint(eib, "syncpoint.down");
    stats("queued");
    utx_note("queued", 1);
}
