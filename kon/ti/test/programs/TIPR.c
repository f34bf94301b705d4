/* A protected START's transaction: RETRIEVEs the request's number and notes "pran.<number>". */
#include "kovanotes.h"

/* Takes the request's number from the START's data and makes it part of a note key, with the time
   of the run as the value. */
void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char into[8] = {0}, key[16];
    int16_t length = 3;
    PinCA_ArgBlock b = kova_block(KOVA_FN_RETRIEVE, 1u << KOVA_BIT_RETRIEVE_INTO | 1u << KOVA_BIT_RETRIEVE_LENGTH |
                                                        1u << KOVA_BIT_NOHANDLE);
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RETRIEVE_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RETRIEVE_LENGTH], &length);
    kova_api_exec_c(&b);
    /* A refused RETRIEVE still leaves a note, under "pran.bad". */
    snprintf(key, sizeof key, "pran.%.3s", utx_resp(eib) == 0 ? into : "bad");
    utx_note(key, utx_seconds());
}
