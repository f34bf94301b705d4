/* Transaction TICF: asks INQUIRE REQID about the sweep CFTS's two request ids DF?0CFTS and DF?1CFTS and notes
 * for each ("first.*", "second.*") the response, the transaction, the request type and the seconds still to
 * go; with KOVATEST_CFTS_NEXT set it asks again every 200 ms, for at most 100 s, until the first has run and
 * the second is pending. Then notes "done". */
#include "kovanotes.h"

static void list(PinCA_ArgBlock *b, uint16_t number, void *area) {
    b->ArgTypes[b->ArgCount] = number;
    kova_slot_set64(b->ArgValues[b->ArgCount], (uint64_t)(uintptr_t)area);
    b->ArgCount++;
}

/* Asks about reqid and notes what it tells under key: the response. */
static uint32_t inquire(const char *key, const char *reqid, void *eib) {
    uint32_t hours = 0, minutes = 0, seconds = 0, type = 0;
    char trans[5] = {0}, k[40];
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_REQID, 1u << KOVA_BIT_NOHANDLE);
    uint32_t resp;
    b.ArgTypes[b.ArgCount] = KOVA_OP_REQID;
    kova_slot_set_name(b.ArgValues[b.ArgCount], reqid);
    b.ArgCount++;
    list(&b, KOVA_OP_AFTER, NULL);
    list(&b, KOVA_OP_HOURS, &hours);
    list(&b, KOVA_OP_MINUTES, &minutes);
    list(&b, KOVA_OP_SECONDS, &seconds);
    list(&b, KOVA_OP_TRANSID, trans);
    list(&b, KOVA_OP_REQTYPE, &type);
    kova_api_exec_c(&b);
    resp = utx_resp(eib);
    snprintf(k, sizeof k, "%s.resp", key);
    utx_note(k, (long)resp);
    if (resp != 0) return resp;
    snprintf(k, sizeof k, "%s.transid", key);
    utx_note_text(k, trans);
    snprintf(k, sizeof k, "%s.reqtype", key);
    utx_note(k, (long)type);
    snprintf(k, sizeof k, "%s.left", key);
    utx_note(k, (long)(hours * 3600 + minutes * 60 + seconds));
    return resp;
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    long until = utx_seconds() + 100;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    for (;;) {
        const uint32_t first = inquire("first", "DF?0CFTS", eib), second = inquire("second", "DF?1CFTS", eib);
        if (getenv("KOVATEST_CFTS_NEXT") == NULL || (first != 0 && second == 0) || utx_seconds() > until)
            break;
        usleep(200000);
    }
    utx_note("done", 1);
}
