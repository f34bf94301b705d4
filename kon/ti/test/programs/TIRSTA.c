/* STARTs the RETRIEVE transactions: TIR1 with 25 bytes and RTRANSID(NEXT) under reqid TIRV0001, TIR2 with
 * 5 bytes and nothing else. */
#include "kovanotes.h"

/* Issues two STARTs through one helper and notes each response. A null rtransid leaves out both
   the option's bit and its slot, so the two STARTs differ in their options as well as in their
   data. */
static uint32_t startWith(const char *tran, const char *reqid, const char *data, int16_t length,
                          const char *rtransid, void *eib) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_START_REQID |
                                      1u << KOVA_BIT_START_FROM | 1u << KOVA_BIT_START_LENGTH |
                                      (rtransid != NULL ? 1u << KOVA_BIT_START_RTRANSID : 0) | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], tran);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_REQID], reqid);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_START_FROM], data);
    kova_slot_set16(b.ArgValues[KOVA_BIT_START_LENGTH], length);
    if (rtransid != NULL) kova_slot_set_name(b.ArgValues[KOVA_BIT_START_RTRANSID], rtransid);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    /* 25 letters, a to y; the terminator is a 26th byte that LENGTH leaves out. */
    static const char data[] = "abcdefghijklmnopqrstuvwxy";
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    /* 25 bytes are more than the LENGTH(10) of TIR1's first RETRIEVE, while TIR2's 5 fit well
       within its 40. */
    utx_note("start1.resp", (long)startWith("TIR1", "TIRV0001", data, 25, "NEXT", eib));
    utx_note("start2.resp", (long)startWith("TIR2", "TIRV0002", "12345", 5, NULL, eib));
}
