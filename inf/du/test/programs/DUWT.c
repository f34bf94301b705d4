/* Notes its process id, waits for the test's "dumping" (a system dump runs), then DELAY INTERVAL(0), which
 * waits while system dumps run; notes the time of day in microseconds before and after, and the EIBRESP. */
#include "kovanotes.h"

static long microsOfDay(void) {
    struct timespec now;
    struct tm local;
    clock_gettime(CLOCK_REALTIME, &now);
    localtime_r(&now.tv_sec, &local);
    return ((local.tm_hour * 60L + local.tm_min) * 60L + local.tm_sec) * 1000000L + now.tv_nsec / 1000;
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static const uint8_t zero[4] = {0x00, 0x00, 0x00, 0x0C};
    PinCA_ArgBlock b = kova_block(KOVA_FN_DELAY, 1u << KOVA_BIT_DELAY_INTERVAL | 1u << KOVA_BIT_NOHANDLE);
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    memcpy(b.ArgValues[KOVA_BIT_DELAY_INTERVAL], zero, 4);
    utx_note("wt.pid", (long)getpid());
    if (!utx_await("dumping", 60)) return;
    utx_note("wt.before", microsOfDay());
    kova_api_exec_c(&b);
    utx_note("wt.after", microsOfDay());
    utx_note("wt.resp", (long)utx_resp(eib));
}
