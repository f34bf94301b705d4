/* Region A's program of the purge test, B down from the start. Once the test says "go1": a START NOCHECK of
 * STRQ with "aged" and one with PROTECT and "kept", queued by the SYNCPOINT that follows (B cannot be
 * reached). Once it says "go2" (the test has made both 24 hours old): a START of CARP. Once it says "go3":
 * the local queue's statistics noted ("purged.<item>"), then a START NOCHECK PROTECT with "lost" (the
 * protected table is gone by then) and a SYNCPOINT, whose response is noted. */
#include "kovalist.h"
#include "kovanotes.h"

#include "../../../fs/test/programs/fsprograms.h"

static void start(void *eib, const char *tran, const char *data, int protect) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_NOHANDLE |
                                                     (data != NULL ? 1u << KOVA_BIT_START_FROM |
                                                                         1u << KOVA_BIT_START_LENGTH |
                                                                         1u << KOVA_BIT_START_NOCHECK
                                                                   : 0) |
                                                     (protect ? 1u << KOVA_BIT_START_PROTECT : 0));
    char key[32];
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], tran);
    if (data != NULL) {
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_START_FROM], (void *)data);
        kova_slot_set16(b.ArgValues[KOVA_BIT_START_LENGTH], (int16_t)strlen(data));
    }
    kova_api_exec_c(&b);
    snprintf(key, sizeof key, "start.%s", data != NULL ? data : tran);
    utx_note(key, (long)utx_resp(eib));
}

static void syncpoint(void *eib, const char *key) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, 1u << KOVA_BIT_NOHANDLE);
    kova_api_exec_c(&b);
    utx_note(key, (long)utx_resp(eib));
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char key[32];
    uint32_t i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await("go1", 120)) return;
    start(eib, "STRQ", "aged", 0);
    start(eib, "STRQ", "kept", 1);
    syncpoint(eib, "syncpoint.queued");
    utx_note("queued", 1);
    if (!utx_await("go2", 120)) return;
    start(eib, "CARP", NULL, 0);
    syncpoint(eib, "syncpoint.carp");
    if (!utx_await("go3", 120)) return;
    for (i = 0; i < 5; ++i) {
        snprintf(key, sizeof key, "purged.%u", i);
        utx_note(key, fs_region_stat(0x30000u + i));
    }
    start(eib, "STRQ", "lost", 1);
    syncpoint(eib, "syncpoint.lost");
    utx_note("done", 1);
}
