/* A worker of the crash soak (transaction SKWw): SOAK_UNITS units of work, each reading the next record
 * of its TD queue, writing one item to its TS queue and two records to its TD queue, and issuing a
 * protected START an hour ahead; "b<w>=c.k:read" before each SYNCPOINT, "e<w>=c.k:resp" after it. Then
 * one more unit of work is left open ("o<w>") until the region is killed. */
#include "soak.h"

static uint32_t start_protected(const void *eib, const char *reqid) {
    static const uint8_t hour[4] = {0x00, 0x01, 0x00, 0x0C};
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_START_REQID |
                                      1u << KOVA_BIT_START_INTERVAL | 1u << KOVA_BIT_START_PROTECT |
                                      1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], "SKR");
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_REQID], reqid);
    memcpy(b.ArgValues[KOVA_BIT_START_INTERVAL], hour, 4);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* One unit of work's commands; "" or the failure in failed. */
static void work(const void *eib, int w, int c, int k, char *read, size_t size, char *failed) {
    char ts[9], td[5], text[16], into[64], reqid[16];
    int16_t item = 0, length = (int16_t)sizeof into - 1;
    uint32_t resp;
    soak_names(w, ts, td);
    memset(into, 0, sizeof into);
    resp = tdq_read(eib, td, into, &length, 1);
    snprintf(read, size, "%s", resp == 0 ? into : resp == 23 ? "-" : "?");
    snprintf(text, sizeof text, "c%02dw%dk%d", c, w, k);
    failed[0] = '\0';
    if (ts_write_aux(eib, ts, text, (int16_t)strlen(text), &item, 0) != 0) strcat(failed, "ts ");
    strcat(text, "a");
    if (tdq_write(eib, td, text, (int16_t)strlen(text)) != 0) strcat(failed, "td ");
    text[strlen(text) - 1] = 'b';
    if (tdq_write(eib, td, text, (int16_t)strlen(text)) != 0) strcat(failed, "td ");
    snprintf(reqid, sizeof reqid, "SK%d%02d%03d", w, c, k);
    if (start_protected(eib, reqid) != 0) strcat(failed, "start ");
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const int w = tran[3] - '0', c = soak_cycle();
    char key[8], line[160], read[64], failed[32];
    int k;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    for (k = 0; k < SOAK_UNITS; ++k) {
        work(eib, w, c, k, read, sizeof read, failed);
        snprintf(key, sizeof key, "b%d", w);
        snprintf(line, sizeof line, "%d.%d:%s:%s", c, k, read, failed);
        utx_note_text(key, line);
        snprintf(key, sizeof key, "e%d", w);
        snprintf(line, sizeof line, "%d.%d:%u", c, k, (unsigned)tdq_syncpoint(eib));
        utx_note_text(key, line);
    }
    work(eib, w, c, k, read, sizeof read, failed);
    snprintf(key, sizeof key, "o%d", w);
    snprintf(line, sizeof line, "%d.%d:%s:%s", c, k, read, failed);
    utx_note_text(key, line);
    utx_await("never", 600);
}
