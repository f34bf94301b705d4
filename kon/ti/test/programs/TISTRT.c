/* A start-up program that issues STARTs: an interval of 2 s (its EIBREQID noted), one at once with NOCHECK,
 * one with a REQID and then a second with the same REQID, and the refused forms (an undefined transaction,
 * a bad INTERVAL, FROM with LENGTH 0), and two with PROTECT, one backed out and one committed. The time of
 * the first START is noted. */
#include "kovanotes.h"

#include <time.h>

static uint32_t start(const char *tran, uint32_t more, const uint8_t interval[4], const char *reqid, void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_NOHANDLE | more);
    static char data[4] = "abc";
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], tran);
    if (interval != NULL) memcpy(b.ArgValues[KOVA_BIT_START_INTERVAL], interval, 4);
    if (reqid != NULL) kova_slot_set_name(b.ArgValues[KOVA_BIT_START_REQID], reqid);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_START_FROM], data);
    kova_slot_set16(b.ArgValues[KOVA_BIT_START_LENGTH], 0);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

static void syncpoint(int rollback, void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, (rollback ? 1u << KOVA_BIT_SYNCPOINT_ROLLBACK : 0) |
                                                         1u << KOVA_BIT_NOHANDLE);
    kova_api_exec_c(&b);
    utx_note(rollback ? "rollback.resp" : "syncpoint.resp", (long)utx_resp(eib));
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static const uint8_t two[4] = {0x00, 0x00, 0x00, 0x2C}, ten[4] = {0x00, 0x00, 0x01, 0x0C},
                         sixty[4] = {0x00, 0x06, 0x00, 0x0C}, leading[4] = {0x10, 0x00, 0x00, 0x0C};
    const uint32_t interval = 1u << KOVA_BIT_START_INTERVAL, reqid = 1u << KOVA_BIT_START_REQID;
    char text[9] = {0};
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("start.time", utx_seconds());
    utx_note("interval.resp", (long)start("TIT1", interval, two, NULL, eib));
    memcpy(text, (const char *)eib + KOVA_EIB_REQID, 8);
    utx_note_text("interval.reqid", text);
    utx_note("nocheck.resp", (long)start("TIT2", 1u << KOVA_BIT_START_NOCHECK, NULL, NULL, eib));
    memcpy(text, (const char *)eib + KOVA_EIB_REQID, 8);
    utx_note_text("nocheck.reqid", text);
    utx_note("named.resp", (long)start("TIT3", interval | reqid, ten, "TINAMED1", eib));
    utx_note("again.resp", (long)start("TIT3", interval | reqid, ten, "TINAMED1", eib));
    utx_note("undefined.resp", (long)start("TINO", 0, NULL, NULL, eib));
    utx_note("minutes60.resp", (long)start("TIT1", interval, sixty, NULL, eib));
    utx_note("leading1.resp", (long)start("TIT1", interval, leading, NULL, eib));
    utx_note("length0.resp",
             (long)start("TIT1", 1u << KOVA_BIT_START_FROM | 1u << KOVA_BIT_START_LENGTH, NULL, NULL, eib));
    {
        /* Another system's: shipped, and no system can be reached yet. */
        PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_START_SYSID |
                                                         1u << KOVA_BIT_NOHANDLE);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], "TIT1");
        kova_slot_set_name(b.ArgValues[KOVA_BIT_START_SYSID], "OTHR");
        kova_api_exec_c(&b);
        utx_note("remote.resp", (long)utx_resp(eib));
    }
    /* PROTECT: backed out, the start never runs; committed, it runs. */
    utx_note("protect.back.resp", (long)start("TIT4", 1u << KOVA_BIT_START_PROTECT, NULL, NULL, eib));
    memcpy(text, (const char *)eib + KOVA_EIB_REQID, 8);
    utx_note_text("protect.reqid", text);
    syncpoint(1, eib);
    utx_note("protect.commit.resp", (long)start("TIT5", 1u << KOVA_BIT_START_PROTECT, NULL, NULL, eib));
    syncpoint(0, eib);
    utx_note("done", 1);
}
