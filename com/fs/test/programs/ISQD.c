/* Region B's program. At B's start: disables its TD queue RDIS (SET TDQUEUE DISABLED; "disable.resp"), so that
 * A's DELETEQ of it meets a disabled queue. As transaction STRI, which A starts: finds the START of STRT that
 * waits in B's interval control (a browse of INQUIRE REQID) and notes its id, the time it still waits (AFTER,
 * as seconds) and its data ("ice.<what>"), then "inquired". */
#include "kovalist.h"

static uint32_t browse(void *eib, uint16_t op, char *next) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_REQID, 1u << KOVA_BIT_NOHANDLE);
    if (op == KOVA_OP_NEXT) utx_list_area(&b, KOVA_OP_REQID, next);
    utx_list(&b, op, 0);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* INQUIRE REQID(id) AFTER HOURS MINUTES SECONDS TRANSID SET LENGTH: notes it when it starts STRT. */
static void inquire(void *eib, const char *id) {
    uint32_t hours = 0, minutes = 0, seconds = 0;
    char trans[5] = {0}, data[41] = {0};
    void *set = NULL;
    int16_t length = -1;
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_REQID, 1u << KOVA_BIT_NOHANDLE);
    utx_list_name(&b, KOVA_OP_REQID, id);
    utx_list(&b, KOVA_OP_AFTER, 0);
    utx_list_area(&b, KOVA_OP_HOURS, &hours);
    utx_list_area(&b, KOVA_OP_MINUTES, &minutes);
    utx_list_area(&b, KOVA_OP_SECONDS, &seconds);
    utx_list_area(&b, KOVA_OP_TRANSID, trans);
    utx_list_area(&b, KOVA_OP_SET, &set);
    utx_list_area(&b, KOVA_OP_LENGTH, &length);
    kova_api_exec_c(&b);
    if (utx_resp(eib) != 0 || strcmp(trans, "STRT") != 0) return;
    utx_note_text("ice.reqid", id);
    utx_note("ice.after", (long)(hours * 3600 + minutes * 60 + seconds));
    utx_note("ice.length", length);
    if (set != NULL && length > 0 && length < (int16_t)sizeof data) {
        memcpy(data, set, (size_t)length);
        utx_note_text("ice.data", data);
    }
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char next[9] = {0};
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (strncmp(tran, "STRI", 4) != 0) {
        utx_set2(eib, "disable", KOVA_FN_SET_TDQUEUE, KOVA_OP_TDQUEUE, "RDIS", KOVA_OP_DISABLED, 0, 0, 0);
        return;
    }
    utx_note("browse.resp", (long)browse(eib, KOVA_OP_START, next));
    for (i = 0; i < 50 && browse(eib, KOVA_OP_NEXT, next) == 0; ++i)
        inquire(eib, next);
    browse(eib, KOVA_OP_END, next);
    utx_note("inquired", 1);
}
