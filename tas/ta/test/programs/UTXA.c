/* A start-up program that walks the command interface: ADDRESS EIB, GETMAIN and FREEMAIN, HANDLE CONDITION
 * with a label taken by a long jump, PUSH and POP HANDLE, HANDLE ABEND with a label taken by an ABEND
 * command, SYNCPOINT and SYNCPOINT ROLLBACK, and RETURN. Its steps survive the long jumps in a static
 * counter. */
#include "utxprog.h"

enum { LABEL_INVREQ = 5, LABEL_INVREQ_PUSHED = 6, LABEL_ABEND = 9 };

static int step;

static void note_abcode(const char *key) {
    char code[4] = {0};
    PinCA_ArgBlock b = kova_block(KOVA_FN_ASSIGN, 0);
    utx_list_area(&b, KOVA_OP_ABCODE, code);
    kova_api_exec_c(&b);
    utx_note_chars(key, code, 4);
}

static void handle_invreq(int16_t label) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_HANDLE_CONDITION, 0);
    utx_list(&b, KOVA_RESP_INVREQ, (uint64_t)label);
    kova_api_exec_c(&b);
}

static void handle_abend(int16_t label) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_HANDLE_ABEND, 1u << KOVA_BIT_HANDLE_ABEND_LABEL);
    kova_slot_set16(b.ArgValues[KOVA_BIT_HANDLE_ABEND_LABEL], label);
    kova_api_exec_c(&b);
}

static void plain(int16_t fn) {
    PinCA_ArgBlock b = kova_block(fn, 0);
    kova_api_exec_c(&b);
}

static void syncpoint(const char *prefix, uint32_t mask, const void *eib) {
    char key[32];
    PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, mask);
    kova_api_exec_c(&b);
    snprintf(key, sizeof key, "%s.resp", prefix);
    utx_note(key, (long)utx_resp(eib));
    snprintf(key, sizeof key, "%s.rldbk", prefix);
    utx_note(key, ((const uint8_t *)eib)[84]);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static void *got;
    static void *area;
    static char key[32];
    static int branch;
    (void)tran;
    (void)ca;
    (void)len;
    (void)label;
    branch = KOVA_ARM_RUN_FRAME(eib);
    if (branch == -1) return; /* the RETURN completed */
    if (branch != 0) {
        snprintf(key, sizeof key, "a.branch.%d", step);
        utx_note(key, branch);
        snprintf(key, sizeof key, "a.jump.%d", step);
        utx_note_eib(key, eib);
    }
    switch (step) {
    case 0: {
        PinCA_ArgBlock b = kova_block(KOVA_FN_ADDRESS, 0);
        utx_list_area(&b, KOVA_OP_EIB, &got);
        kova_api_exec_c(&b);
        utx_note("a.address.resp", (long)utx_resp(eib));
        utx_note("a.address.same", got == eib);

        b = kova_block(KOVA_FN_GETMAIN, 1u << KOVA_BIT_GETMAIN_SET | 1u << KOVA_BIT_GETMAIN_FLENGTH |
                                           1u << KOVA_BIT_GETMAIN_INITIMG);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_GETMAIN_SET], &area);
        kova_slot_set32(b.ArgValues[KOVA_BIT_GETMAIN_FLENGTH], 300);
        kova_slot_set64(b.ArgValues[KOVA_BIT_GETMAIN_INITIMG], 'Z');
        kova_api_exec_c(&b);
        utx_note("a.getmain.resp", (long)utx_resp(eib));
        utx_note("a.getmain.filled", area != NULL && ((char *)area)[0] == 'Z' && ((char *)area)[299] == 'Z');
        b = kova_block(KOVA_FN_FREEMAIN, 1u << KOVA_BIT_FREEMAIN_DATA);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FREEMAIN_DATA], area);
        kova_api_exec_c(&b);
        utx_note("a.freemain.resp", (long)utx_resp(eib));

        /* A POP HANDLE with nothing pushed raises INVREQ, whose label is taken. */
        step = 1;
        handle_invreq(LABEL_INVREQ);
        plain(KOVA_FN_POP_HANDLE);
        utx_note("a.pop.came.back", 1);
    }
    /* fall through */
    case 1:
        /* The pushed set starts empty; POP brings back label 5, which the next INVREQ takes. */
        step = 2;
        plain(KOVA_FN_PUSH_HANDLE);
        utx_note("a.push.resp", (long)utx_resp(eib));
        handle_invreq(LABEL_INVREQ_PUSHED);
        plain(KOVA_FN_POP_HANDLE);
        utx_note("a.pop.resp", (long)utx_resp(eib));
        plain(KOVA_FN_POP_HANDLE);
        utx_note("a.pop2.came.back", 1);
    /* fall through */
    case 2:
        step = 3;
        handle_abend(LABEL_ABEND);
        {
            PinCA_ArgBlock b = kova_block(KOVA_FN_ABEND, 1u << KOVA_BIT_ABEND_ABCODE);
            kova_slot_set_name(b.ArgValues[KOVA_BIT_ABEND_ABCODE], "UTXX");
            kova_api_exec_c(&b);
        }
        utx_note("a.abended.came.back", 1);
    /* fall through */
    case 3:
        note_abcode("a.abcode.3");
        step = 4;
        syncpoint("a.syncpoint", 0, eib);
        syncpoint("a.rollback", 1u << KOVA_BIT_SYNCPOINT_ROLLBACK, eib);
        utx_note("a.done", 1);
        utx_return();
        utx_note("a.return.came.back", 1);
        break;
    default:
        utx_note("a.unexpected.step", step);
    }
}
