/* A started transaction that RETRIEVEs its start data. TIR1: INTO with LENGTH(10) and RTRANSID, then its
 * queue is read, then a second RETRIEVE. TIR2: INTO with LENGTH(40) and RTERMID, which its START did not
 * pass. Each note is keyed by the transaction id. */
#include "kovanotes.h"

/* Retrieves start data in one of two forms, picked by the transaction id, and notes the outcome.
   main passes the extra option as a bit in more, and retrieve fills that option's slot with field,
   so one helper serves both forms. The TIR1 path reads its queue between two RETRIEVEs; any other
   id takes the RTERMID path. */
static uint32_t retrieve(char *into, int16_t *length, uint32_t more, char *field, void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_RETRIEVE, 1u << KOVA_BIT_RETRIEVE_INTO | 1u << KOVA_BIT_RETRIEVE_LENGTH |
                                                        1u << KOVA_BIT_NOHANDLE | more);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RETRIEVE_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RETRIEVE_LENGTH], length);
    /* The shift binds tighter than &, so this tests one bit. With more 0 both slots are skipped,
       which is why the second RETRIEVE can pass a null field. */
    if (more & 1u << KOVA_BIT_RETRIEVE_RTRANSID) kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RETRIEVE_RTRANSID], field);
    if (more & 1u << KOVA_BIT_RETRIEVE_RTERMID) kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RETRIEVE_RTERMID], field);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

static void note(const char *tran, const char *what, long value) {
    /* The %.4s precision reads at most four characters of tran, which therefore needs no
       terminator. */
    char key[40];
    snprintf(key, sizeof key, "%.4s.%s", tran, what);
    utx_note(key, value);
}

static void noteText(const char *tran, const char *what, const char *text) {
    char key[40];
    snprintf(key, sizeof key, "%.4s.%s", tran, what);
    utx_note_text(key, text);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    /* One byte more than the largest LENGTH used (40) and than a four-character id, so the last
       zero ends each text. */
    char into[41] = {0}, field[5] = {0};
    int16_t length = 10;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (strncmp(tran, "TIR1", 4) == 0) {
        note(tran, "resp", (long)retrieve(into, &length, 1u << KOVA_BIT_RETRIEVE_RTRANSID, field, eib));
        /* length went in by address, so this notes what the call left there, not necessarily the
           10 offered. */
        note(tran, "length", length);
        noteText(tran, "data", into);
        noteText(tran, "rtransid", field);
        {
            PinCA_ArgBlock b = kova_block(KOVA_FN_READQ_TS, 1u << KOVA_BIT_READQ_TS_QUEUE |
                                                                1u << KOVA_BIT_READQ_TS_INTO |
                                                                1u << KOVA_BIT_READQ_TS_LENGTH |
                                                                1u << KOVA_BIT_READQ_TS_ITEM | 1u << KOVA_BIT_NOHANDLE);
            char item[200];
            int16_t size = (int16_t)sizeof item;
            /* The reqid that TIRSTA gives TIR1's START; the two must stay the same. */
            kova_slot_set_name(b.ArgValues[KOVA_BIT_READQ_TS_QUEUE], "TIRV0001");
            kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_INTO], item);
            kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_LENGTH], &size);
            kova_slot_set16(b.ArgValues[KOVA_BIT_READQ_TS_ITEM], 1);
            kova_api_exec_c(&b);
            note(tran, "queue.resp", (long)utx_resp(eib));
        }
        /* Set again because the first RETRIEVE had the variable by address and may have changed
           it. */
        length = 40;
        note(tran, "again.resp", (long)retrieve(into, &length, 0, NULL, eib));
    } else {
        length = 40;
        note(tran, "resp", (long)retrieve(into, &length, 1u << KOVA_BIT_RETRIEVE_RTERMID, field, eib));
        note(tran, "length", length);
        noteText(tran, "data", into);
    }
    note(tran, "done", 1);
}
