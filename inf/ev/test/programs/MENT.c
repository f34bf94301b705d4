/* ENTER as a monitored transaction with the test user module: a TRACEID out of range, a PERFORM point that
 * the module answers with a record at once, a named PERFORM point, a MONITOR point without PERFORM, which
 * reaches no module, and, with user trace switched on for the process, a plain point that becomes a user
 * trace entry. Each response noted. */
#include "kovanotes.h"

static void enter(const void *eib, const char *key, uint32_t mask, int16_t trace, const char *name,
                  const void *from) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_ENTER, mask | 1u << KOVA_BIT_ENTER_TRACEID | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set16(b.ArgValues[KOVA_BIT_ENTER_TRACEID], trace);
    if (name != NULL) {
        b.OpMask |= 1u << KOVA_BIT_ENTER_ENTRYNAME;
        kova_slot_set_name(b.ArgValues[KOVA_BIT_ENTER_ENTRYNAME], name);
    }
    if (from != NULL) {
        b.OpMask |= 1u << KOVA_BIT_ENTER_FROM;
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_ENTER_FROM], from);
    }
    kova_api_exec_c(&b);
    utx_note(key, (long)utx_resp(eib));
}

static void trace(uint32_t mask) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_TRACE, mask | 1u << KOVA_BIT_NOHANDLE);
    kova_api_exec_c(&b);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    enter(eib, "e.range", 0, 200, NULL, NULL);
    enter(eib, "e.perform", 1u << KOVA_BIT_ENTER_PERFORM, 1, NULL, "abcdefgh");
    enter(eib, "e.named", 1u << KOVA_BIT_ENTER_PERFORM, 2, "POINT2", NULL);
    enter(eib, "e.monitor", 1u << KOVA_BIT_ENTER_MONITOR, 5, NULL, NULL);
    trace(1u << KOVA_BIT_TRACE_ON);
    trace(1u << KOVA_BIT_TRACE_ON | 1u << KOVA_BIT_TRACE_USER | 1u << KOVA_BIT_TRACE_SINGLE);
    enter(eib, "e.trace", 0, 0, NULL, "userdata");
    trace(1u << KOVA_BIT_TRACE_OFF | 1u << KOVA_BIT_TRACE_USER | 1u << KOVA_BIT_TRACE_SINGLE);
    utx_note("e.done", 1);
}
