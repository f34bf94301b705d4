/* INQUIRE MODENAME in a region without SNA set up, with one connection CON1: each command's EIBRESP and
 * EIBRESP2 as "<what>.resp"/"<what>.resp2". */
#include "kovalist.h"

/* Issues a browse command that carries only its START or END option. NOHANDLE lets a refused
   command return here, so its response is noted. */
static void edge(const void *eib, const char *what, uint16_t option) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_MODENAME, 1u << KOVA_BIT_NOHANDLE);
    utx_list(&b, option, 0);
    kova_api_exec_c(&b);
    utx_note_resp(what, eib);
}

static void next(const void *eib, const char *what) {
    /* Room for eight characters and a closing NUL; only the response is noted, not the outputs. */
    char mode[9] = {0};
    int16_t active = -1;
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_MODENAME, 1u << KOVA_BIT_NOHANDLE);
    utx_list_area(&b, KOVA_OP_MODENAME, mode);
    utx_list(&b, KOVA_OP_NEXT, 0);
    utx_list_area(&b, KOVA_OP_ACTIVE, &active);
    kova_api_exec_c(&b);
    utx_note_resp(what, eib);
}

static void single(const void *eib, const char *what, const char *connection) {
    int16_t active = -1;
    int32_t autoconnect = -1;
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_MODENAME, 1u << KOVA_BIT_NOHANDLE);
    /* A null connection leaves the CONNECTION option out, as the "noconn" case needs. */
    if (connection != 0) utx_list_name(&b, KOVA_OP_CONNECTION, connection);
    utx_list_name(&b, KOVA_OP_MODENAME, "SNASVCMG");
    utx_list_area(&b, KOVA_OP_ACTIVE, &active);
    utx_list_area(&b, KOVA_OP_AUTOCONNECT, &autoconnect);
    kova_api_exec_c(&b);
    utx_note_resp(what, eib);
    /* Stays -1 when the command stores nothing in active. */
    utx_note(what, (long)active);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    /* Order matters from here to "endalone": this NEXT comes before any START, "restart" before an
       END, and "endalone" after the browse's END. */
    next(eib, "early");
    edge(eib, "start", KOVA_OP_START);
    next(eib, "next");
    next(eib, "again");
    edge(eib, "restart", KOVA_OP_START);
    edge(eib, "end", KOVA_OP_END);
    edge(eib, "endalone", KOVA_OP_END);
    single(eib, "con1", "CON1");
    single(eib, "nosuch", "NONE");
    single(eib, "noconn", 0);
    /* Written last, so its presence shows that each command above returned. */
    utx_note_text("mode.done", tran);
}
