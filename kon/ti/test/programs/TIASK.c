/* A start-up program that asks the time: the EIB's date and time as the task started, ASKTIME with
 * ABSTIME and the EIB after it, FORMATTIME of that ABSTIME in a date, a time and a year, and FORMATTIME of
 * a negative ABSTIME. Each noted in hexadecimal or as text. */
#include "kovanotes.h"

static void note_hex(const char *key, const uint8_t *bytes, int n) {
    char text[40];
    int i;
    for (i = 0; i < n; ++i)
        snprintf(text + 2 * i, 3, "%02X", bytes[i]);
    utx_note_text(key, text);
}

static void note_eib(const char *key, const void *eib) {
    char k[40];
    snprintf(k, sizeof k, "%s.time", key);
    note_hex(k, (const uint8_t *)eib, 4);
    snprintf(k, sizeof k, "%s.date", key);
    note_hex(k, (const uint8_t *)eib + 4, 4);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    uint8_t abstime[8], negative[8] = {0, 0, 0, 0, 0, 0, 0, 0x1D};
    char date[11] = {0}, time[9] = {0};
    int32_t year = 0;
    PinCA_ArgBlock b;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    note_eib("start", eib);

    b = kova_block(KOVA_FN_ASKTIME, 1u << KOVA_BIT_ASKTIME_ABSTIME | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_ASKTIME_ABSTIME], abstime);
    kova_api_exec_c(&b);
    utx_note("ask.resp", (long)utx_resp(eib));
    note_hex("ask.abstime", abstime, 8);
    note_eib("ask", eib);

    /* DATESEP alone: the slash; TIMESEP with a value: the dot. */
    b = kova_block(KOVA_FN_FORMATTIME,
                   1u << KOVA_BIT_FORMATTIME_ABSTIME | 1u << KOVA_BIT_FORMATTIME_YYYYMMDD |
                       1u << KOVA_BIT_FORMATTIME_DATESEP | 1u << KOVA_BIT_FORMATTIME_TIME |
                       1u << KOVA_BIT_FORMATTIME_TIMESEP | 1u << (KOVA_BIT_FORMATTIME_TIMESEP + 1) |
                       1u << KOVA_BIT_FORMATTIME_YEAR | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FORMATTIME_ABSTIME], abstime);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FORMATTIME_YYYYMMDD], date);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FORMATTIME_TIME], time);
    kova_slot_set32(b.ArgValues[KOVA_BIT_FORMATTIME_TIMESEP], '.');
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FORMATTIME_YEAR], &year);
    kova_api_exec_c(&b);
    utx_note("format.resp", (long)utx_resp(eib));
    utx_note_text("format.date", date);
    utx_note_text("format.time", time);
    utx_note("format.year", (long)year);

    b = kova_block(KOVA_FN_FORMATTIME, 1u << KOVA_BIT_FORMATTIME_ABSTIME | 1u << KOVA_BIT_FORMATTIME_YEAR |
                                           1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FORMATTIME_ABSTIME], negative);
    year = -1;
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FORMATTIME_YEAR], &year);
    kova_api_exec_c(&b);
    utx_note("negative.resp", (long)utx_resp(eib));
    utx_note("negative.year", (long)year);
    utx_note("done", 1);
}
