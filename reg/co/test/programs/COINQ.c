/* INQUIRE CONNECTION and SET CONNECTION against the test's connections (KOVA, the region's own; CON1 and
 * CON2): the browse's connections as "seen" and its end, then each command's EIBRESP and EIBRESP2 as
 * "<what>.resp"/"<what>.resp2" and answers as "<what>". */
#include "kovalist.h"

/* Runs connection commands inside the region and leaves every result as a named note, which the
   test reads back and compares. A browse comes first, followed by single inquiries and then the
   changes to CON2. The final inquiry depends on the last change, so that order matters. Responses
   are read from the EIB straight after each call, before another command can replace them. */
static void browse(const void *eib) {
    char seen[128] = "";
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_CONNECTION, 1u << KOVA_BIT_NOHANDLE);
    utx_list(&b, KOVA_OP_START, 0);
    kova_api_exec_c(&b);
    utx_note_resp("start", eib);
    /* The loop normally ends at the first nonzero response; the limit stops an endless browse. Ten
       names of four characters with commas take 50 bytes, well within seen. */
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
    /* Noted before the END command below, which would otherwise leave its own response in the EIB. */
    utx_note_resp("next", eib);
    utx_note_text("seen", seen);
    b = kova_block(KOVA_FN_INQUIRE_CONNECTION, 1u << KOVA_BIT_NOHANDLE);
    utx_list(&b, KOVA_OP_END, 0);
    kova_api_exec_c(&b);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    browse(eib);
    {
        /* Zeroed, with one byte beyond an eight-character name such as LUCON2NM, so the text stays
           terminated. */
        char net[9] = {0};
        PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_CONNECTION, 1u << KOVA_BIT_NOHANDLE);
        utx_list_name(&b, KOVA_OP_CONNECTION, "CON2");
        utx_list_area(&b, KOVA_OP_NETNAME, net);
        kova_api_exec_c(&b);
        utx_note_text("netname", net);
    }
    utx_inquire32(eib, "protocol", KOVA_FN_INQUIRE_CONNECTION, KOVA_OP_CONNECTION, "CON2", KOVA_OP_PROTOCOL);
    utx_inquire32(eib, "count", KOVA_FN_INQUIRE_CONNECTION, KOVA_OP_CONNECTION, "CON2", KOVA_OP_SENDCOUNT);
    utx_inquire32(eib, "nosuch", KOVA_FN_INQUIRE_CONNECTION, KOVA_OP_CONNECTION, "NONE", KOVA_OP_PROTOCOL);
    utx_set2(eib, "acqout", KOVA_FN_SET_CONNECTION, KOVA_OP_CONNECTION, "CON2", KOVA_OP_ACQUIRED, 0,
             KOVA_OP_OUTSERVICE, 0);
    utx_set2(eib, "serv75", KOVA_FN_SET_CONNECTION, KOVA_OP_CONNECTION, "CON2", KOVA_OP_SERVSTATUS, 75, 0, 0);
    utx_set2(eib, "purge", KOVA_FN_SET_CONNECTION, KOVA_OP_CONNECTION, "CON2", KOVA_OP_PURGETYPE, 236, 0, 0);
    /* Two service options in one command show which one wins: the inquiry below reads 74 back, the
       value given first. */
    utx_set2(eib, "outin", KOVA_FN_SET_CONNECTION, KOVA_OP_CONNECTION, "CON2", KOVA_OP_SERVSTATUS, 74,
             KOVA_OP_INSERVICE, 0);
    utx_inquire32(eib, "serv", KOVA_FN_INQUIRE_CONNECTION, KOVA_OP_CONNECTION, "CON2", KOVA_OP_SERVSTATUS);
    utx_note_text("co.done", tran);
}
