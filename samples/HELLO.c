/* The first program of doc/first-program.md: a line on the region's message queue CSMT and an item on the
 * temporary-storage queue HELLOQ; the task's end commits. Runs at start-up and as transaction HELO. */
#include "kova_api.h"

#include <stdio.h>

/* WRITEQ TD QUEUE('CSMT') FROM(text) LENGTH(strlen(text)) NOHANDLE: one bit of OpMask for each option, its
 * value in the slot of the same number. */
static void to_csmt(const char *text) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_WRITEQ_TD, 1u << KOVA_BIT_WRITEQ_TD_QUEUE | 1u << KOVA_BIT_WRITEQ_TD_FROM |
                                                         1u << KOVA_BIT_WRITEQ_TD_LENGTH | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITEQ_TD_QUEUE], "CSMT");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TD_FROM], text);
    kova_slot_set16(b.ArgValues[KOVA_BIT_WRITEQ_TD_LENGTH], (int16_t)strlen(text));
    kova_api_exec_c(&b);
}

/* The region calls the entry "main" with five arguments: the transaction id, the COMMAREA, the EIB, the
 * COMMAREA's length, and 0 (or the HANDLE ABEND label when the region enters the program again). */
void main(const char *tranid, void *commarea, void *eib, uint32_t commlen, int16_t label) {
    char line[80];
    int16_t item = 0;
    PinCA_ArgBlock ts = kova_block(KOVA_FN_WRITEQ_TS, 1u << KOVA_BIT_WRITEQ_TS_QUEUE | 1u << KOVA_BIT_WRITEQ_TS_FROM |
                                                          1u << KOVA_BIT_WRITEQ_TS_LENGTH | 1u << KOVA_BIT_WRITEQ_TS_ITEM |
                                                          1u << KOVA_BIT_WRITEQ_TS_MAIN | 1u << KOVA_BIT_NOHANDLE);
    (void)commarea, (void)commlen, (void)label;
    snprintf(line, sizeof line, "HELLO: transaction %.4s says hello", tranid);
    to_csmt(line);

    /* WRITEQ TS QUEUE('HELLOQ') FROM(line) LENGTH(...) ITEM(item) MAIN NOHANDLE. */
    kova_slot_set_name(ts.ArgValues[KOVA_BIT_WRITEQ_TS_QUEUE], "HELLOQ");
    kova_slot_set_ptr(ts.ArgValues[KOVA_BIT_WRITEQ_TS_FROM], line);
    kova_slot_set16(ts.ArgValues[KOVA_BIT_WRITEQ_TS_LENGTH], (int16_t)strlen(line));
    kova_slot_set_ptr(ts.ArgValues[KOVA_BIT_WRITEQ_TS_ITEM], &item);
    kova_api_exec_c(&ts);

    /* With NOHANDLE a condition is not raised: its number is in EIBRESP (0 NORMAL). */
    snprintf(line, sizeof line, "HELLO: WRITEQ TS answered %u, HELLOQ holds %d item(s)",
             (unsigned)kova_eib_word(eib, KOVA_EIB_RESP), item);
    to_csmt(line);
    /* Returning from main ends the program; the end of the task commits its unit of work. */
}
