/* DELAY and CANCEL. TIDA delays INTERVAL(000010) under REQID DLY1 and notes when it resumes. TIDB, once
 * TIDA is about to delay: DELAY INTERVAL(000001) (its time in milliseconds noted), INTERVAL(0) and TIME
 * five hours ago, or today's midnight when that was yesterday (both at once, the latter EXPIRED), a
 * CANCEL of a reqid nobody has (NOTFND), then CANCELs of DLY1 until one finds it, noting when. */
#include "kovanotes.h"

static uint32_t delay(uint32_t form, const uint8_t packed[4], const char *reqid, void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_DELAY, form | (reqid != NULL ? 1u << KOVA_BIT_DELAY_REQID : 0) |
                                                     1u << KOVA_BIT_NOHANDLE);
    if (form == 1u << KOVA_BIT_DELAY_INTERVAL) memcpy(b.ArgValues[KOVA_BIT_DELAY_INTERVAL], packed, 4);
    if (form == 1u << KOVA_BIT_DELAY_TIME) memcpy(b.ArgValues[KOVA_BIT_DELAY_TIME], packed, 4);
    if (reqid != NULL) kova_slot_set_name(b.ArgValues[KOVA_BIT_DELAY_REQID], reqid);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

static uint32_t cancel(const char *reqid, void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_CANCEL, 1u << KOVA_BIT_CANCEL_REQID | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_CANCEL_REQID], reqid);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

static uint8_t bcd(int v) {
    return (uint8_t)((v / 10) << 4 | v % 10);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static const uint8_t ten[4] = {0x00, 0x00, 0x01, 0x0C}, zero[4] = {0x00, 0x00, 0x00, 0x0C};
    const uint32_t INTERVAL = 1u << KOVA_BIT_DELAY_INTERVAL, TIME = 1u << KOVA_BIT_DELAY_TIME;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (strncmp(tran, "TIDA", 4) == 0) {
        utx_note("delay.begin", utx_seconds());
        utx_note("delay.resp", (long)delay(INTERVAL, ten, "DLY1", eib));
        utx_note("delay.end", utx_seconds());
        return;
    }
    if (!utx_await("delay.begin", 30)) return;
    {
        time_t t = (time_t)utx_seconds();
        struct tm local;
        uint8_t past[4];
        int of_day, h, m, s;
        localtime_r(&t, &local);
        /* Five hours ago, or today's midnight when that was yesterday: a time of day later than now is
         * today's, so one across midnight would be a wait of many hours. */
        of_day = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
        of_day = of_day >= 5 * 3600 ? of_day - 5 * 3600 : 0;
        h = of_day / 3600;
        m = of_day / 60 % 60;
        s = of_day % 60;
        past[0] = bcd(h) >> 4;
        past[1] = (uint8_t)(bcd(h) << 4 | bcd(m) >> 4);
        past[2] = (uint8_t)(bcd(m) << 4 | bcd(s) >> 4);
        past[3] = (uint8_t)(bcd(s) << 4 | 0x0C);
        static const uint8_t one[4] = {0x00, 0x00, 0x00, 0x1C};
        struct timespec t0, t1;
        clock_gettime(CLOCK_REALTIME, &t0);
        utx_note("one.resp", (long)delay(INTERVAL, one, NULL, eib));
        clock_gettime(CLOCK_REALTIME, &t1);
        utx_note("one.ms", (long)((t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000));
        utx_note("zero.resp", (long)delay(INTERVAL, zero, NULL, eib));
        utx_note("past.resp", (long)delay(TIME, past, NULL, eib));
        utx_note("past.done", utx_seconds());
    }
    utx_note("nobody.resp", (long)cancel("NOBODY01", eib));
    {
        int tries = 0;
        uint32_t resp = 13;
        /* Until TIDA's DELAY exists: then its reqid is in use and a CANCEL finds it. */
        while (tries < 400 && (resp = cancel("DLY1", eib)) == 13) {
            ++tries;
            usleep(25000);
        }
        utx_note("cancel.resp", (long)resp);
        utx_note("cancel.time", utx_seconds());
    }
}
