/* The transaction of a pending START: RETRIEVEs its data and notes "qran.<transaction>=<data>", then the
 * time it ran ("qtime.<transaction>"). */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char into[32] = {0}, key[16];
    int16_t length = (int16_t)(sizeof into - 1);
    PinCA_ArgBlock b = kova_block(KOVA_FN_RETRIEVE, 1u << KOVA_BIT_RETRIEVE_INTO | 1u << KOVA_BIT_RETRIEVE_LENGTH |
                                                        1u << KOVA_BIT_NOHANDLE);
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RETRIEVE_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RETRIEVE_LENGTH], &length);
    kova_api_exec_c(&b);
    snprintf(key, sizeof key, "qran.%.4s", tran);
    utx_note_text(key, utx_resp(eib) == 0 ? into : "none");
    snprintf(key, sizeof key, "qtime.%.4s", tran);
    utx_note(key, utx_seconds());
}
