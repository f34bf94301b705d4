/* The program of transaction STOR: notes the region's storage use as the storage statistics give it, the
 * bytes in use and the blocks allocated and not freed of the region pool ("region_") and of the
 * task-shared pool ("tasksh_"). The statistics records are caught by this server's record sink for the one
 * request. */
#include "kovanotes.h"
#include "kovastats.h"

#include <stdint.h>

extern uint32_t StoRE_ProduceStats(uint32_t category, uint32_t format, const char *key, uint32_t type);

enum { CURRENT = 2, ALLOCS = 6, FREES = 8, ITEMS = 13 };

static int records;

static uint32_t noteRecord(const StatRecord *record, uint32_t length) {
    const char *pool = records++ == 0 ? "region" : "tasksh";
    char key[32];
    if (length < 24 + 12 * ITEMS || record->ItemCount < ITEMS) return 0;
    snprintf(key, sizeof key, "%s_used", pool);
    utx_note(key, (long)record->Items[CURRENT].Value);
    snprintf(key, sizeof key, "%s_live", pool);
    utx_note(key, (long)(record->Items[ALLOCS].Value - record->Items[FREES].Value));
    return 0;
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    PinCA_ArgBlock ret = kova_block(KOVA_FN_RETURN, 0);
    StatSink previous;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    records = 0;
    previous = InfST_SetWriteSink(noteRecord);
    utx_note("stor", (long)StoRE_ProduceStats(0x2CC15000u, 0, NULL, 0));
    InfST_SetWriteSink(previous);
    kova_api_exec_c(&ret);
}
