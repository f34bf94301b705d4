/* A transaction that POSTs and WAITs: POST INTERVAL(0) posts its ECB before it returns; POST
 * INTERVAL(000001) and WAIT EVENT on its ECB returns after about a second (milliseconds noted); WAIT EVENT on
 * an ECB outside the shared pools and POST with an interval of 60 minutes are refused. */
#include "kovanotes.h"

#include <time.h>

static long nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static void post(const char *key, const uint8_t interval[4], void **ecb, void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_POST, 1u << KOVA_BIT_POST_INTERVAL | 1u << KOVA_BIT_POST_SET |
                                                    1u << KOVA_BIT_NOHANDLE);
    char k[40];
    memcpy(b.ArgValues[KOVA_BIT_POST_INTERVAL], interval, 4);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_POST_SET], ecb);
    kova_api_exec_c(&b);
    snprintf(k, sizeof k, "%s.resp", key);
    utx_note(k, (long)utx_resp(eib));
    snprintf(k, sizeof k, "%s.resp2", key);
    utx_note(k, (long)kova_eib_word(eib, KOVA_EIB_RESP2));
}

static void waitEvent(const char *key, void **ecb, void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_WAIT_EVENT, 1u << KOVA_BIT_WAIT_EVENT_ECADDR | 1u << KOVA_BIT_NOHANDLE);
    char k[40];
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WAIT_EVENT_ECADDR], ecb);
    kova_api_exec_c(&b);
    snprintf(k, sizeof k, "%s.resp", key);
    utx_note(k, (long)utx_resp(eib));
    snprintf(k, sizeof k, "%s.resp2", key);
    utx_note(k, (long)kova_eib_word(eib, KOVA_EIB_RESP2));
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static const uint8_t zero[4] = {0, 0, 0, 0x0C}, one[4] = {0, 0, 0, 0x1C}, sixty[4] = {0, 0x06, 0, 0x0C};
    void *ecb = NULL, *ecb2 = NULL, *own = NULL;
    uint32_t local = 0;
    long t0;
    char text[16];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    post("now", zero, &ecb, eib);
    snprintf(text, sizeof text, "%08X", ecb != NULL ? *(uint32_t *)ecb : 0u);
    utx_note_text("now.ecb", text);
    waitEvent("now.wait", &ecb, eib);

    post("later", one, &ecb2, eib);
    snprintf(text, sizeof text, "%08X", ecb2 != NULL ? *(uint32_t *)ecb2 : 0u);
    utx_note_text("later.before", text);
    t0 = nowMs();
    waitEvent("later.wait", &ecb2, eib);
    utx_note("later.ms", nowMs() - t0);

    own = &local;
    waitEvent("outside", &own, eib);
    post("sixty", sixty, &ecb, eib);
    utx_note("done", 1);
}
