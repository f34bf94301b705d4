/* A monitored start-up program: two WRITEQ TD commands to queue MOUT, a WRITEQ TS and a READQ TS of a main
 * temporary-storage queue and a SYNCPOINT, then the monitor collector's port its server was given and a note
 * that it ran, so that its test can look for the counts in its monitoring record. Temporary storage is main
 * storage: the tests' regions have no file server for auxiliary queues. */
#include "kovanotes.h"

static void writeTS(const void *eib, const char *queue) {
    PinCA_ArgBlock w = kova_block(KOVA_FN_WRITEQ_TS, 1u << KOVA_BIT_WRITEQ_TS_QUEUE | 1u << KOVA_BIT_WRITEQ_TS_FROM |
                                                         1u << KOVA_BIT_WRITEQ_TS_LENGTH | 1u << KOVA_BIT_NOHANDLE |
                                                         1u << KOVA_BIT_WRITEQ_TS_MAIN);
    kova_slot_set_name(w.ArgValues[KOVA_BIT_WRITEQ_TS_QUEUE], queue);
    kova_slot_set_ptr(w.ArgValues[KOVA_BIT_WRITEQ_TS_FROM], "item");
    kova_slot_set16(w.ArgValues[KOVA_BIT_WRITEQ_TS_LENGTH], 4);
    kova_api_exec_c(&w);
    utx_note("a.writets", (long)utx_resp(eib));
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    int i;
    char into[8];
    int16_t length = sizeof into;
    PinCA_ArgBlock r, s;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    for (i = 0; i < 2; ++i) {
        PinCA_ArgBlock w = kova_block(KOVA_FN_WRITEQ_TD, 1u << KOVA_BIT_WRITEQ_TD_QUEUE |
                                                             1u << KOVA_BIT_WRITEQ_TD_FROM |
                                                             1u << KOVA_BIT_WRITEQ_TD_LENGTH | 1u << KOVA_BIT_NOHANDLE);
        kova_slot_set_name(w.ArgValues[KOVA_BIT_WRITEQ_TD_QUEUE], "MOUT");
        kova_slot_set_ptr(w.ArgValues[KOVA_BIT_WRITEQ_TD_FROM], "record");
        kova_slot_set16(w.ArgValues[KOVA_BIT_WRITEQ_TD_LENGTH], 6);
        kova_api_exec_c(&w);
        utx_note("a.writeq", (long)utx_resp(eib));
    }
    writeTS(eib, "MONQMAIN");
    r = kova_block(KOVA_FN_READQ_TS, 1u << KOVA_BIT_READQ_TS_QUEUE | 1u << KOVA_BIT_READQ_TS_INTO |
                                         1u << KOVA_BIT_READQ_TS_LENGTH | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(r.ArgValues[KOVA_BIT_READQ_TS_QUEUE], "MONQMAIN");
    kova_slot_set_ptr(r.ArgValues[KOVA_BIT_READQ_TS_INTO], into);
    kova_slot_set_ptr(r.ArgValues[KOVA_BIT_READQ_TS_LENGTH], &length);
    kova_api_exec_c(&r);
    utx_note("a.readq", (long)utx_resp(eib));
    s = kova_block(KOVA_FN_SYNCPOINT, 1u << KOVA_BIT_NOHANDLE);
    kova_api_exec_c(&s);
    utx_note("a.sync", (long)utx_resp(eib));
    utx_note_text("a.port", getenv("KOVA_CMBT_PORTNO") != NULL ? getenv("KOVA_CMBT_PORTNO") : "-");
    utx_note("a.done", 1);
}
