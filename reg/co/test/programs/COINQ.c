/* INQUIRE CONNECTION and SET CONNECTION against the test's connections (KOVA, the region's own; CON1 and
 * CON2): the browse's connections as "seen" and its end, then each command's EIBRESP and EIBRESP2 as
 * "<what>.resp"/"<what>.resp2" and answers as "<what>". */
#include "kovalist.h"

static void browse(const void *eib) {
    char seen[128] = "";
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_CONNECTION, 1u << KOVA_BIT_NOHANDLE);
    utx_list(&b, KOVA_OP_START, 0);
    kova_api_exec_c(&b);
    utx_note_resp("start", eib);
    for (int i = 0; i < 10; ++i) {
        char conn[5] = {0};
        b = kova_block(KOVA_FN_INQUIRE_CONNECTION, 1u << KOVA_BIT_NOHANDLE);
        utx_list_area(&b, KOVA_OP_CONNECTION, conn);
        utx_list(&b, KOVA_OP_NEXT, 0);
        kova_api_exec_c(&b);
        if (utx_resp(eib) != 0) break;
        strcat(seen, conn);
        strcat(seen, ",");
    }
    utx_note_resp("next", eib);
    utx_note_text("seen", seen);
    b = kova_block(KOVA_FN_INQUIRE_CONNECTION, 1u << KOVA_BIT_NOHANDLE);
    utx_list(&b, KOVA_OP_END, 0);
    kova_api_exec_c(&b);
}

static int32_t inquire32(const void *eib, const char *what, const char *conn, uint16_t op) {
    int32_t value = -7;
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_CONNECTION, 1u << KOVA_BIT_NOHANDLE);
    utx_list_name(&b, KOVA_OP_CONNECTION, conn);
    utx_list_area(&b, op, &value);
    kova_api_exec_c(&b);
    utx_note_resp(what, eib);
    utx_note(what, value);
    return value;
}

/* SET CONNECTION(conn) with up to two options (a keyword has value 0). */
static void set(const void *eib, const char *what, const char *conn, uint16_t op1, int32_t v1, uint16_t op2,
                int32_t v2) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SET_CONNECTION, 1u << KOVA_BIT_NOHANDLE);
    utx_list_name(&b, KOVA_OP_CONNECTION, conn);
    utx_list(&b, op1, (uint32_t)v1);
    if (op2 != 0) utx_list(&b, op2, (uint32_t)v2);
    kova_api_exec_c(&b);
    utx_note_resp(what, eib);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    browse(eib);
    {
        char net[9] = {0};
        PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_CONNECTION, 1u << KOVA_BIT_NOHANDLE);
        utx_list_name(&b, KOVA_OP_CONNECTION, "CON2");
        utx_list_area(&b, KOVA_OP_NETNAME, net);
        kova_api_exec_c(&b);
        utx_note_text("netname", net);
    }
    inquire32(eib, "protocol", "CON2", KOVA_OP_PROTOCOL);
    inquire32(eib, "count", "CON2", KOVA_OP_SENDCOUNT);
    inquire32(eib, "nosuch", "NONE", KOVA_OP_PROTOCOL);
    set(eib, "acqout", "CON2", KOVA_OP_ACQUIRED, 0, KOVA_OP_OUTSERVICE, 0);
    set(eib, "serv75", "CON2", KOVA_OP_SERVSTATUS, 75, 0, 0);
    set(eib, "purge", "CON2", KOVA_OP_PURGETYPE, 236, 0, 0);
    set(eib, "outin", "CON2", KOVA_OP_SERVSTATUS, 74, KOVA_OP_INSERVICE, 0);
    inquire32(eib, "serv", "CON2", KOVA_OP_SERVSTATUS);
    utx_note_text("co.done", tran);
}
