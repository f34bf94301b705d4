/* JOURNAL and WAIT JOURNAL as the journal tests' programs issue them, each returning EIBRESP. */
#ifndef JNLCMDS_H
#define JNLCMDS_H

#include "kovanotes.h"

/* NOHANDLE makes a failing command come back with its condition, so JIDERR can be returned instead
   of ending the program. Bits in more are ORed into the option mask but get no argument slot here,
   so they suit only options without a value, such as WAIT. */
static inline uint32_t journal(const void *eib, int16_t id, const char *type, const char *data, uint32_t more,
                               uint32_t *reqid) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_JOURNAL, 1u << KOVA_BIT_JOURNAL_JFILEID | 1u << KOVA_BIT_JOURNAL_JTYPEID |
                                        1u << KOVA_BIT_JOURNAL_FROM | 1u << KOVA_BIT_JOURNAL_LENGTH |
                                        1u << KOVA_BIT_JOURNAL_REQID | 1u << KOVA_BIT_NOHANDLE | more);
    kova_slot_set16(b.ArgValues[KOVA_BIT_JOURNAL_JFILEID], id);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_JOURNAL_JTYPEID], type);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_JOURNAL_FROM], data);
    /* The terminating zero is not counted: "second" gives 6. The text must stay within 32,767
       bytes to fit the signed halfword. */
    kova_slot_set16(b.ArgValues[KOVA_BIT_JOURNAL_LENGTH], (int16_t)strlen(data));
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_JOURNAL_REQID], reqid);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* Here reqid goes in by value, where journal passes the address of a variable to receive it. */
static inline uint32_t wait_journal(const void *eib, int16_t id, uint32_t reqid) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_WAIT_JOURNAL, 1u << KOVA_BIT_WAIT_JOURNAL_JFILEID |
                                             1u << KOVA_BIT_WAIT_JOURNAL_REQID | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set16(b.ArgValues[KOVA_BIT_WAIT_JOURNAL_JFILEID], id);
    kova_slot_set32(b.ArgValues[KOVA_BIT_WAIT_JOURNAL_REQID], reqid);
    kova_api_exec_c(&b);
    /* Read straight after the command, since the next one replaces EIBRESP. */
    return utx_resp(eib);
}

#endif
