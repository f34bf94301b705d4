/* Region B's program of transaction STRT, which A STARTs: RETRIEVEs its data and notes it ("strt.<what>"). */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char into[41] = {0};
    int16_t length = 40;
    PinCA_ArgBlock b = kova_block(KOVA_FN_RETRIEVE,
                                  1u << KOVA_BIT_RETRIEVE_INTO | 1u << KOVA_BIT_RETRIEVE_LENGTH | 1u << KOVA_BIT_NOHANDLE);
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RETRIEVE_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RETRIEVE_LENGTH], &length);
    kova_api_exec_c(&b);
    utx_note("strt.resp", (long)utx_resp(eib));
    utx_note("strt.length", length);
    utx_note_text("strt.data", into);
}
