/* The program of transaction STOR: notes the region's storage use as COLLECT STATISTICS STORAGE gives it, the
 * bytes in use and the blocks allocated and not freed of the region pool ("region_") and of the task-shared
 * pool ("tasksh_"), the first two region-storage records of the buffer. */
#include "kovanotes.h"
#include "kovastats.h"

#include <stdint.h>

enum { CURRENT = 2, ALLOCS = 6, FREES = 8, ITEMS = 13, REGION_STORAGE = 8 };

static void noteRecord(const StatRecord *record, int n) {
    const char *pool = n == 0 ? "region" : "tasksh";
    char key[32];
    if (record->ItemCount < ITEMS) return;
    snprintf(key, sizeof key, "%s_used", pool);
    utx_note(key, (long)record->Items[CURRENT].Value);
    snprintf(key, sizeof key, "%s_live", pool);
    utx_note(key, (long)(record->Items[ALLOCS].Value - record->Items[FREES].Value));
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    PinCA_ArgBlock ret = kova_block(KOVA_FN_RETURN, 0);
    PinCA_ArgBlock c = kova_block(KOVA_FN_COLLECT_STATISTICS, 1u << KOVA_BIT_COLLECT_STATISTICS_STORAGE |
                                                                  1u << KOVA_BIT_COLLECT_STATISTICS_SET |
                                                                  1u << KOVA_BIT_NOHANDLE);
    const uint8_t *buffer = NULL;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    kova_slot_set_ptr(c.ArgValues[KOVA_BIT_COLLECT_STATISTICS_SET], &buffer);
    kova_api_exec_c(&c);
    utx_note("stor", (long)utx_resp(eib));
    if (utx_resp(eib) == 0 && buffer != NULL) {
        const uint8_t *at = buffer + 4;
        uint32_t i, count, seen = 0;
        memcpy(&count, buffer, 4);
        for (i = 0; i < count; ++i) {
            StatRecord r;
            memset(&r, 0, sizeof r);
            memcpy(&r, at, 24);
            if (r.ItemCount > 40) break;
            memcpy(r.Items, at + 24, 12u * r.ItemCount);
            if (r.RecordType >> 16 == REGION_STORAGE && seen < 2) noteRecord(&r, (int)seen++);
            at += 24 + 12u * r.ItemCount;
        }
    }
    kova_api_exec_c(&ret);
}
