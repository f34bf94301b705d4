/* Region B's program of transaction STRT, which A STARTs: RETRIEVEs its data, commits and notes it
 * ("strt.<what>"). A protected START's data goes with the RETRIEVE's unit of work and comes back after a
 * crash before its commit, so that the task runs again: noted only once committed, a run is one that stays. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char into[41] = {0};
    int16_t length = 40;
    long resp;
    PinCA_ArgBlock b = kova_block(KOVA_FN_RETRIEVE,
                                  1u << KOVA_BIT_RETRIEVE_INTO | 1u << KOVA_BIT_RETRIEVE_LENGTH | 1u << KOVA_BIT_NOHANDLE);
    PinCA_ArgBlock sync = kova_block(KOVA_FN_SYNCPOINT, 1u << KOVA_BIT_NOHANDLE);
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RETRIEVE_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RETRIEVE_LENGTH], &length);
    kova_api_exec_c(&b);
    resp = (long)utx_resp(eib);
    kova_api_exec_c(&sync);
    utx_note("strt.syncpoint", (long)utx_resp(eib));
    utx_note("strt.resp", resp);
    utx_note("strt.length", length);
    utx_note_text("strt.data", into);
}
