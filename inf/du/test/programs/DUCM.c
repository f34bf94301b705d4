/* The dump commands in turn, each step's EIBRESP and answers noted: SET DUMPOPTIONS with a bad and a good
 * status, INQUIRE DUMPOPTIONS, SET DUMP off and INQUIRE DUMP, PERFORM SNAP with system dumps off and on, and
 * DUMP TRANSACTION with a FROM area longer than a record holds, without any option, and with LENGTH(0). */
#include "kovanotes.h"

/* Pairs ops[i] with argument slot i: a SET puts values[i] in the slot, an INQUIRE puts the address
   of answers[i] there for the command to fill. values may be NULL only when inquire is nonzero,
   and count must not exceed the four answers. */
static void aggregate(const void *eib, uint32_t fn, const char *name, const uint32_t *ops, const uint32_t *values,
                      int count, int inquire) {
    char key[40];
    /* Static, so zero at first and carried over from one inquiry to the next; read a noted answer
       together with its ".resp" note. */
    static uint32_t answers[4];
    int i;
    PinCA_ArgBlock b = kova_block(fn, 1u << KOVA_BIT_NOHANDLE);
    for (i = 0; i < count; ++i) {
        b.ArgTypes[i] = ops[i];
        if (inquire)
            kova_slot_set64(b.ArgValues[i], (uint64_t)(uintptr_t)&answers[i]);
        else
            kova_slot_set32(b.ArgValues[i], values[i]);
    }
    b.ArgCount = count;
    kova_api_exec_c(&b);
    snprintf(key, sizeof key, "%s.resp", name);
    utx_note(key, (long)utx_resp(eib));
    for (i = 0; inquire && i < count; ++i) {
        snprintf(key, sizeof key, "%s.%d", name, i);
        utx_note(key, (long)answers[i]);
    }
}

static void snap(const void *eib, const char *name) {
    char key[40];
    PinCA_ArgBlock b = kova_block(KOVA_FN_PERFORM_SNAP, 1u << KOVA_BIT_NOHANDLE);
    kova_api_exec_c(&b);
    snprintf(key, sizeof key, "%s.resp", name);
    utx_note(key, (long)utx_resp(eib));
}

/* 70000 is more than an int16_t holds, so the whole area can be described only through the 32-bit
   FLENGTH. */
static char area[70000];

/* A negative flength or length leaves that option out, while 0 still passes it. Each option needs
   both its bit and the slot of the same number, so the tests before and after kova_block must stay
   alike. */
static void dumpTransaction(const void *eib, const char *name, const char *code, int from, int32_t flength,
                            int16_t length) {
    char key[40];
    uint32_t bits = 1u << KOVA_BIT_NOHANDLE | 1u << KOVA_BIT_DUMP_TRANSACTION_DUMPCODE;
    PinCA_ArgBlock b;
    if (from) bits |= 1u << KOVA_BIT_DUMP_TRANSACTION_FROM;
    if (flength >= 0) bits |= 1u << KOVA_BIT_DUMP_TRANSACTION_FLENGTH;
    if (length >= 0) bits |= 1u << KOVA_BIT_DUMP_TRANSACTION_LENGTH;
    b = kova_block(KOVA_FN_DUMP_TRANSACTION, bits);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_DUMP_TRANSACTION_DUMPCODE], code);
    if (from) kova_slot_set_ptr(b.ArgValues[KOVA_BIT_DUMP_TRANSACTION_FROM], area);
    if (flength >= 0) kova_slot_set32(b.ArgValues[KOVA_BIT_DUMP_TRANSACTION_FLENGTH], (uint32_t)flength);
    if (length >= 0) kova_slot_set16(b.ArgValues[KOVA_BIT_DUMP_TRANSACTION_LENGTH], length);
    kova_api_exec_c(&b);
    snprintf(key, sizeof key, "%s.resp", name);
    utx_note(key, (long)utx_resp(eib));
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const uint32_t options[2] = {KOVA_OP_PCDUMPSTATUS, KOVA_OP_ABDUMPSTATUS};
    const uint32_t status[1] = {KOVA_OP_ONSTATUS};
    /* Matched to options by index: 999 goes with PCDUMPSTATUS, 201 with ABDUMPSTATUS. */
    const uint32_t bad[2] = {999, 201}, off[1] = {200}, on[1] = {201};
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    memset(area, 'F', sizeof area);
    /* Copies nine characters without a NUL, so the area reads "FROM AREAFFF...". */
    memcpy(area, "FROM AREA", 9);
    aggregate(eib, KOVA_FN_SET_DUMPOPTIONS, "setopt", options, bad, 2, 0);
    aggregate(eib, KOVA_FN_INQUIRE_DUMPOPTIONS, "inqopt", options, NULL, 2, 1);
    aggregate(eib, KOVA_FN_SET_DUMP, "setoff", status, off, 1, 0);
    aggregate(eib, KOVA_FN_INQUIRE_DUMP, "inqoff", status, NULL, 1, 1);
    snap(eib, "snapoff");
    /* Must come between the two snaps, so that only the second runs after the status is set to
       201. */
    aggregate(eib, KOVA_FN_SET_DUMP, "seton", status, on, 1, 0);
    snap(eib, "snapon");
    dumpTransaction(eib, "long", "AB12", 1, 70000, -1);
    dumpTransaction(eib, "plain", "PLN1", 0, -1, -1);
    /* LENGTH is present with value 0 here, whereas -1 omits FLENGTH. */
    dumpTransaction(eib, "zero", "ZER1", 1, -1, 0);
    utx_note("cm.done", 1);
}
