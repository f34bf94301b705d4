/* Uses a resource of each kind it can reach in a test region, one with key 5 and one that is private, and
 * notes each command's EIBRESP as "<tran>.<what>" (ts5, tsp: WRITEQ TS; pr5, prp: LINK; tr5, trp: START;
 * td5, tdp: WRITEQ TD; jn5, jnp: JOURNAL; fi5, fip: READ of a closed file). */
#include "kovanotes.h"

/* The precision in "%.4s" stops after four characters of tran, so the id needs no terminator. For
   an id ABCD and "ts5" the key is "ABCD.ts5", nine bytes with its terminator; snprintf would cut a
   name too long for the 32 bytes. */
static void note(const char *tran, const char *what, uint32_t resp) {
    char key[32];
    snprintf(key, sizeof key, "%.4s.%s", tran, what);
    utx_note(key, (long)resp);
}

/* The pattern of all the probes: build the block with one mask bit for each option given, fill the
   matching slots, execute, then read the response from the EIB at once, since the next command
   overwrites it. NOHANDLE makes a refusal come back as a response here instead of raising the
   condition, so the remaining probes still run. */
static uint32_t writeq(const void *eib, const char *queue) {
    static const char data[] = "probe";
    int16_t item = 0;
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_WRITEQ_TS, 1u << KOVA_BIT_WRITEQ_TS_QUEUE | 1u << KOVA_BIT_WRITEQ_TS_FROM |
                                          1u << KOVA_BIT_WRITEQ_TS_LENGTH | 1u << KOVA_BIT_WRITEQ_TS_ITEM |
                                          1u << KOVA_BIT_WRITEQ_TS_MAIN | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITEQ_TS_QUEUE], queue);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TS_FROM], data);
    /* The length leaves out the string's terminator: sizeof data is 6, so 5 bytes are written. */
    kova_slot_set16(b.ArgValues[KOVA_BIT_WRITEQ_TS_LENGTH], (int16_t)(sizeof data - 1));
    /* ITEM is passed by address because the command returns the item number through it; the value
       is not used here. */
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TS_ITEM], &item);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* LINK is synchronous: a target that is reached runs to its end before the response is read, so
   its own notes come before the one for this probe. */
static uint32_t link_to(const void *eib, const char *program) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_LINK, 1u << KOVA_BIT_LINK_PROGRAM | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_PROGRAM], program);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* START only requests another task, so a normal response says that the request was accepted, not
   that the transaction has run. */
static uint32_t start(const void *eib, const char *tranid) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], tranid);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

static uint32_t writeqTd(const void *eib, const char *queue) {
    static const char data[] = "probe";
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_WRITEQ_TD, 1u << KOVA_BIT_WRITEQ_TD_QUEUE | 1u << KOVA_BIT_WRITEQ_TD_FROM |
                                          1u << KOVA_BIT_WRITEQ_TD_LENGTH | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITEQ_TD_QUEUE], queue);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TD_FROM], data);
    kova_slot_set16(b.ArgValues[KOVA_BIT_WRITEQ_TD_LENGTH], (int16_t)(sizeof data - 1));
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* The journal is chosen by a halfword number held in the slot itself, unlike the other resources,
   which go by name. */
static uint32_t journal(const void *eib, int16_t number) {
    static const char data[] = "probe";
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_JOURNAL, 1u << KOVA_BIT_JOURNAL_JFILEID | 1u << KOVA_BIT_JOURNAL_JTYPEID |
                                        1u << KOVA_BIT_JOURNAL_FROM | 1u << KOVA_BIT_JOURNAL_LENGTH |
                                        1u << KOVA_BIT_NOHANDLE);
    kova_slot_set16(b.ArgValues[KOVA_BIT_JOURNAL_JFILEID], number);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_JOURNAL_JTYPEID], "SE");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_JOURNAL_FROM], data);
    kova_slot_set16(b.ArgValues[KOVA_BIT_JOURNAL_LENGTH], (int16_t)(sizeof data - 1));
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

static uint32_t readFile(const void *eib, const char *file) {
    char into[64], key[8] = "K000001";
    /* Passed by address below, the length goes in as the room in the buffer, 64 bytes, and a
       successful READ would replace it with the record's length. */
    int16_t length = (int16_t)sizeof into;
    PinCA_ArgBlock b = kova_block(KOVA_FN_READ, 1u << KOVA_BIT_READ_FILE | 1u << KOVA_BIT_READ_INTO |
                                                    1u << KOVA_BIT_READ_LENGTH | 1u << KOVA_BIT_READ_RIDFLD |
                                                    1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_READ_FILE], file);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_LENGTH], &length);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_RIDFLD], key);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    /* Noted before the first command, so it shows that the program was entered even if a later
       probe ends the task. */
    note(tran, "ran", 1);
    /* The command runs while the arguments are evaluated, so its note is written only once it has
       returned. */
    note(tran, "ts5", writeq(eib, "SEQ5"));
    note(tran, "tsp", writeq(eib, "SEQP"));
    note(tran, "pr5", link_to(eib, "SEPR5"));
    note(tran, "prp", link_to(eib, "SEPRP"));
    note(tran, "tr5", start(eib, "SET5"));
    note(tran, "td5", writeqTd(eib, "SED5"));
    note(tran, "tdp", writeqTd(eib, "SEDP"));
    note(tran, "jn5", journal(eib, 5));
    note(tran, "jnp", journal(eib, 6));
    note(tran, "fi5", readFile(eib, "SEF5"));
    note(tran, "fip", readFile(eib, "SEFP"));
    note(tran, "trp", start(eib, "SETP"));
}
