/* Region A's program of the purge test, B down from the start. Once the test says "go1": a START NOCHECK of
 * STRQ with "aged" and one with PROTECT and "kept", queued by the SYNCPOINT that follows (B cannot be
 * reached). Once it says "go2" (the test has made both 24 hours old): a START of CARP. Once it says "go3":
 * the local queue's statistics noted ("purged.<item>"), then a START NOCHECK PROTECT with "lost" (the
 * protected table is gone by then) and a SYNCPOINT, whose response is noted. */
#include "kovalist.h"
#include "kovanotes.h"
#include "lqprograms.h"

#include "../../../fs/test/programs/fsprograms.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char key[32];
    uint32_t i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await("go1", 120)) return;
    lq_start(eib, "STRQ", "aged", 0, NULL);
    lq_start(eib, "STRQ", "kept", 1, NULL);
    lq_syncpoint(eib, "syncpoint.queued");
    utx_note("queued", 1);
    if (!utx_await("go2", 120)) return;
    lq_start(eib, "CARP", NULL, 0, NULL);
    lq_syncpoint(eib, "syncpoint.carp");
    if (!utx_await("go3", 120)) return;
    for (i = 0; i < 5; ++i) {
        snprintf(key, sizeof key, "purged.%u", i);
        utx_note(key, fs_region_stat(0x30000u + i));
    }
    lq_start(eib, "STRQ", "lost", 1, NULL);
    lq_syncpoint(eib, "syncpoint.lost");
    utx_note("done", 1);
}
