/* INQUIRE TERMINAL, INQUIRE NETNAME and SET TERMINAL against the template's terminals (displays DSP1,
 * printer PRT1, the models of each 3278 and 3279 display): the browse's terminals as "seen" (in order, comma-separated) and its
 * end, then each command's EIBRESP and EIBRESP2 as "<what>.resp"/"<what>.resp2" and answers as "<what>". */
#include "kovalist.h"

static void browse(const void *eib) {
    char seen[256] = "";
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_TERMINAL, 1u << KOVA_BIT_NOHANDLE);
    utx_list(&b, KOVA_OP_START, 0);
    kova_api_exec_c(&b);
    utx_note_resp("start", eib);
    for (int i = 0; i < 20; ++i) {
        char term[5] = {0}, net[9] = {0};
        b = kova_block(KOVA_FN_INQUIRE_TERMINAL, 1u << KOVA_BIT_NOHANDLE);
        utx_list_area(&b, KOVA_OP_TERMINAL, term);
        utx_list(&b, KOVA_OP_NEXT, 0);
        utx_list_area(&b, KOVA_OP_NETNAME, net);
        kova_api_exec_c(&b);
        if (utx_resp(eib) != 0) break;
        strcat(seen, term);
        strcat(seen, ",");
    }
    utx_note_resp("next", eib);
    utx_note_text("seen", seen);
    b = kova_block(KOVA_FN_INQUIRE_TERMINAL, 1u << KOVA_BIT_NOHANDLE);
    utx_list(&b, KOVA_OP_END, 0);
    kova_api_exec_c(&b);
    utx_note_resp("end", eib);
}

/* The region's own calls (exported by the region library), to make the printer a terminal the shell
 * installed. */
extern uint32_t RegTE_GetPtrRun(const char *key, void **entry, int32_t mode);
extern uint32_t RegTE_DeltaIEntry(void *entry, void *status, int32_t mode);

enum { AUTOINSTALLED_AT = 300, ACQSTATE_AT = 1176 };

static void markInstalled(const char *term) {
    uint8_t *entry = NULL;
    const uint32_t one = 1, installed = 2;
    if (RegTE_GetPtrRun(term, (void **)&entry, 1) != 0) return;
    memcpy(entry + AUTOINSTALLED_AT, &one, 4);
    memcpy(entry + ACQSTATE_AT, &installed, 4);
    RegTE_DeltaIEntry(entry, NULL, 2);
}

/* The task number of the EIB (packed, seven digits and a sign). */
static long taskNumber(const void *eib) {
    const uint8_t *p = (const uint8_t *)eib + 12;
    long n = 0;
    for (int i = 0; i < 7; ++i)
        n = n * 10 + ((i % 2 == 0 ? p[i / 2] >> 4 : p[i / 2]) & 0x0F);
    return n;
}

/* TASKID of the task's own terminal (when it has one) as "owntask" beside its number "taskn", and of the
 * printer, at which no task runs, as "prttask" (-7 when the area is left as it was). */
static void taskIds(const void *eib) {
    char own[5] = {0};
    memcpy(own, (const char *)eib + 16, 4);
    utx_note("taskn", taskNumber(eib));
    if (own[0] != 0) {
        utx_inquire32(eib, "owntask", KOVA_FN_INQUIRE_TERMINAL, KOVA_OP_TERMINAL, own, KOVA_OP_TASKID);
        /* The task's own display is never put out of service. */
        utx_set2(eib, "oosown", KOVA_FN_SET_TERMINAL, KOVA_OP_TERMINAL, own, KOVA_OP_SERVSTATUS, 74, 0, 0);
        utx_inquire32(eib, "ownserv", KOVA_FN_INQUIRE_TERMINAL, KOVA_OP_TERMINAL, own, KOVA_OP_SERVSTATUS);
    }
    utx_inquire32(eib, "prttask", KOVA_FN_INQUIRE_TERMINAL, KOVA_OP_TERMINAL, "PRT1", KOVA_OP_TASKID);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    taskIds(eib);
    browse(eib);
    utx_inquire32(eib, "model", KOVA_FN_INQUIRE_TERMINAL, KOVA_OP_TERMINAL, "M792", KOVA_OP_ATISTATUS);
    utx_inquire32(eib, "ati", KOVA_FN_INQUIRE_TERMINAL, KOVA_OP_TERMINAL, "DSP1", KOVA_OP_ATISTATUS);
    /* INQUIRE NETNAME finds the terminal by its network name. */
    {
        char term[5] = {0};
        int32_t serv = -1;
        PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_NETNAME, 1u << KOVA_BIT_NOHANDLE);
        utx_list_name(&b, KOVA_OP_NETNAME, "KOVAPRT1");
        utx_list_area(&b, KOVA_OP_TERMINAL, term);
        utx_list_area(&b, KOVA_OP_SERVSTATUS, &serv);
        kova_api_exec_c(&b);
        utx_note_resp("netname", eib);
        utx_note_text("netname", term);
        utx_note("netname.serv", serv);
        b = kova_block(KOVA_FN_INQUIRE_NETNAME, 1u << KOVA_BIT_NOHANDLE);
        utx_list_name(&b, KOVA_OP_NETNAME, "NOSUCHNT");
        utx_list_area(&b, KOVA_OP_TERMINAL, term);
        kova_api_exec_c(&b);
        utx_note_resp("nonet", eib);
    }
    utx_set2(eib, "prio256", KOVA_FN_SET_TERMINAL, KOVA_OP_TERMINAL, "DSP1", KOVA_OP_TERMPRIORITY, 256, 0, 0);
    utx_set2(eib, "prio7", KOVA_FN_SET_TERMINAL, KOVA_OP_TERMINAL, "DSP1", KOVA_OP_TERMPRIORITY, 7, 0, 0);
    utx_inquire32(eib, "prio", KOVA_FN_INQUIRE_TERMINAL, KOVA_OP_TERMINAL, "DSP1", KOVA_OP_TERMPRIORITY);
    utx_set2(eib, "notti", KOVA_FN_SET_TERMINAL, KOVA_OP_TERMINAL, "DSP1", KOVA_OP_TTISTATUS, 78,
             KOVA_OP_ATISTATUS, 76);
    utx_inquire32(eib, "tti", KOVA_FN_INQUIRE_TERMINAL, KOVA_OP_TERMINAL, "DSP1", KOVA_OP_TTISTATUS);
    utx_set2(eib, "uctran", KOVA_FN_SET_TERMINAL, KOVA_OP_TERMINAL, "DSP1", KOVA_OP_UCTRANST, 452, 0, 0);
    utx_inquire32(eib, "uctranst", KOVA_FN_INQUIRE_TERMINAL, KOVA_OP_TERMINAL, "DSP1", KOVA_OP_UCTRANST);
    utx_set2(eib, "badserv", KOVA_FN_SET_TERMINAL, KOVA_OP_TERMINAL, "DSP1", KOVA_OP_SERVSTATUS, 99, 0, 0);
    utx_set2(eib, "acqout", KOVA_FN_SET_TERMINAL, KOVA_OP_TERMINAL, "DSP1", KOVA_OP_ACQSTATUS, 69,
             KOVA_OP_SERVSTATUS, 74);
    utx_inquire32(eib, "servafter", KOVA_FN_INQUIRE_TERMINAL, KOVA_OP_TERMINAL, "DSP1", KOVA_OP_SERVSTATUS);
    utx_set2(eib, "nosuch", KOVA_FN_SET_TERMINAL, KOVA_OP_TERMINAL, "XXXX", KOVA_OP_TERMPRIORITY, 1, 0, 0);
    utx_set2(eib, "noati", KOVA_FN_SET_TERMINAL, KOVA_OP_TERMINAL, "DSP1", KOVA_OP_NOATI, 0, 0, 0);
    utx_inquire32(eib, "atikw", KOVA_FN_INQUIRE_TERMINAL, KOVA_OP_TERMINAL, "DSP1", KOVA_OP_ATISTATUS);
    /* Out of service, a predefined display (the test's DSP9) and the printer, installed by the shell, are
     * uninstalled and go. Only on the run without a terminal. */
    if (((const char *)eib)[16] == 0) {
        utx_set2(eib, "oosdsp", KOVA_FN_SET_TERMINAL, KOVA_OP_TERMINAL, "DSP9", KOVA_OP_SERVSTATUS, 74, 0, 0);
        utx_inquire32(eib, "dspserv", KOVA_FN_INQUIRE_TERMINAL, KOVA_OP_TERMINAL, "DSP9", KOVA_OP_SERVSTATUS);
        markInstalled("PRT1");
        utx_set2(eib, "oosprt", KOVA_FN_SET_TERMINAL, KOVA_OP_TERMINAL, "PRT1", KOVA_OP_SERVSTATUS, 74, 0, 0);
        utx_inquire32(eib, "prtgone", KOVA_FN_INQUIRE_TERMINAL, KOVA_OP_TERMINAL, "PRT1", KOVA_OP_SERVSTATUS);
    }
    utx_note_text("te.done", tran);
}
