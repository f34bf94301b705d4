/* The start-up program of the transient-data region test: two WRITE OPERATOR lines on CSMT (one with a
 * text length out of range), a record written to an extrapartition output queue and one read from an
 * input queue the test prepared. */
#include "kovanotes.h"

/* Each option has one bit number, used both in the mask and as the index into ArgValues, so an
   option that takes a value needs its bit and its slot set together. NOHANDLE has only a bit; it
   lets a failed command return here, so the response can be noted. */
static uint32_t write_operator(const void *eib, const char *text, int32_t length) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_WRITE_OPERATOR, 1u << KOVA_BIT_WRITE_OPERATOR_TEXT |
                                                              1u << KOVA_BIT_WRITE_OPERATOR_TEXTLENGTH |
                                                              1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITE_OPERATOR_TEXT], text);
    kova_slot_set32(b.ArgValues[KOVA_BIT_WRITE_OPERATOR_TEXTLENGTH], (uint32_t)length);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char into[64] = {0};
    /* One less than the buffer: at most 63 bytes are asked for, so the last zero of into still
       ends the text. */
    int16_t length = (int16_t)(sizeof into - 1);
    PinCA_ArgBlock w, r;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);

    utx_note("a.op", (long)write_operator(eib, "hello", 5));
    utx_note("a.op121", (long)write_operator(eib, "hello", 121));
    /* Taken before WRITEQ TD, because the next command sets the EIB's response fields anew. */
    utx_note("a.op121.resp2", (long)kova_eib_word(eib, KOVA_EIB_RESP2));

    w = kova_block(KOVA_FN_WRITEQ_TD, 1u << KOVA_BIT_WRITEQ_TD_QUEUE | 1u << KOVA_BIT_WRITEQ_TD_FROM |
                                          1u << KOVA_BIT_WRITEQ_TD_LENGTH | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(w.ArgValues[KOVA_BIT_WRITEQ_TD_QUEUE], "TOUT");
    kova_slot_set_ptr(w.ArgValues[KOVA_BIT_WRITEQ_TD_FROM], "record1");
    /* WRITEQ takes the length by value: 7 for "record1", without its terminating NUL. */
    kova_slot_set16(w.ArgValues[KOVA_BIT_WRITEQ_TD_LENGTH], 7);
    kova_api_exec_c(&w);
    utx_note("a.writeq", (long)utx_resp(eib));

    r = kova_block(KOVA_FN_READQ_TD, 1u << KOVA_BIT_READQ_TD_QUEUE | 1u << KOVA_BIT_READQ_TD_INTO |
                                         1u << KOVA_BIT_READQ_TD_LENGTH | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(r.ArgValues[KOVA_BIT_READQ_TD_QUEUE], "TINP");
    kova_slot_set_ptr(r.ArgValues[KOVA_BIT_READQ_TD_INTO], into);
    /* READQ takes a pointer, since length carries the maximum in and the record's length out. */
    kova_slot_set_ptr(r.ArgValues[KOVA_BIT_READQ_TD_LENGTH], &length);
    kova_api_exec_c(&r);
    utx_note("a.readq", (long)utx_resp(eib));
    utx_note_text("a.read", into);
    utx_note("a.done", 1);
}
