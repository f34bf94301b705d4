/* The crash soak's start-up program: notes what each worker's queues hold and which of the soak's
 * protected STARTs are pending ("v<cycle>.t<w>", ".l<w>" one line per item or record, ".s" per request
 * id; TD reads backed out again), then starts the four workers unless KOVATEST_NOWORK is set. */
#include "soak.h"

static void note_item(const char *key, const char *text, int length) {
    char line[80];
    snprintf(line, sizeof line, "%.*s", length, text);
    utx_note_text(key, line);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const int c = soak_cycle();
    char key[32], ts[9], td[5], into[64];
    struct tdq_pending pending;
    int w;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    for (w = 1; w <= SOAK_WORKERS; ++w) {
        int16_t item, count = 0, length;
        soak_names(w, ts, td);
        snprintf(key, sizeof key, "v%d.t%d", c, w);
        for (item = 1;; ++item) {
            length = (int16_t)sizeof into;
            if (ts_read(eib, ts, item, into, &length, &count) != 0) break;
            note_item(key, into, length);
        }
        snprintf(key, sizeof key, "v%d.l%d", c, w);
        for (;;) {
            length = (int16_t)sizeof into;
            if (tdq_read(eib, td, into, &length, 1) != 0) break;
            note_item(key, into, length);
        }
        tdq_rollback(eib);
    }
    snprintf(key, sizeof key, "v%d.s", c);
    tdq_browse_starts(KOVA_OP_START);
    while (tdq_next_start(eib, &pending) == 0)
        if (memcmp(pending.reqid, "SK", 2) == 0) note_item(key, pending.reqid, 8);
    tdq_browse_starts(KOVA_OP_END);
    snprintf(key, sizeof key, "v%d.done", c);
    utx_note(key, 1);
    if (getenv("KOVATEST_NOWORK") != NULL) return;
    for (w = 1; w <= SOAK_WORKERS; ++w) {
        char tranid[5];
        snprintf(tranid, sizeof tranid, "SKW%d", w);
        tdq_start(eib, tranid);
    }
}
