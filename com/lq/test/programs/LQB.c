/* Region B's program of transaction STRQ, which A STARTs: RETRIEVEs its data and notes "strq.<data>". */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char into[17] = {0}, key[32];
    int16_t length = 16;
    PinCA_ArgBlock b = kova_block(KOVA_FN_RETRIEVE,
                                  1u << KOVA_BIT_RETRIEVE_INTO | 1u << KOVA_BIT_RETRIEVE_LENGTH | 1u << KOVA_BIT_NOHANDLE);
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RETRIEVE_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RETRIEVE_LENGTH], &length);
    kova_api_exec_c(&b);
    snprintf(key, sizeof key, "strq.%s", utx_resp(eib) == 0 ? into : "failed");
    utx_note(key, 1);
}
