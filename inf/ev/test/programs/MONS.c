/* SET and INQUIRE MONITOR as a start-up program: the status before, a bad value, monitoring switched on,
 * then a START of MONA, which begins after the switch and so is monitored. Each step noted. */
#include "kovanotes.h"

static long inquire(const void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_MONITOR, 1u << KOVA_BIT_NOHANDLE);
    uint32_t status = 0;
    b.ArgTypes[0] = KOVA_OP_STATUS;
    kova_slot_set64(b.ArgValues[0], (uint64_t)(uintptr_t)&status);
    b.ArgCount = 1;
    kova_api_exec_c(&b);
    return utx_resp(eib) == 0 ? (long)status : -(long)utx_resp(eib);
}

static void set(const void *eib, const char *name, uint32_t status) {
    char key[32];
    PinCA_ArgBlock b = kova_block(KOVA_FN_SET_MONITOR, 1u << KOVA_BIT_NOHANDLE);
    b.ArgTypes[0] = KOVA_OP_STATUS;
    kova_slot_set32(b.ArgValues[0], status);
    b.ArgCount = 1;
    kova_api_exec_c(&b);
    snprintf(key, sizeof key, "%s.resp", name);
    utx_note(key, (long)utx_resp(eib));
    snprintf(key, sizeof key, "%s.resp2", name);
    utx_note(key, (long)kova_eib_word(eib, KOVA_EIB_RESP2));
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    PinCA_ArgBlock s;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("s.before", inquire(eib));
    set(eib, "s.bad", 202);
    set(eib, "s.on", 201);
    utx_note("s.after", inquire(eib));
    s = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(s.ArgValues[KOVA_BIT_START_TRANSID], "MONA");
    kova_api_exec_c(&s);
    utx_note("s.start", (long)utx_resp(eib));
    utx_note("s.done", 1);
}
