/* A monitored task's PERFORM SNAP (a system dump with every task's monitoring area), its EIBRESP noted. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_PERFORM_SNAP, 1u << KOVA_BIT_NOHANDLE);
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    kova_api_exec_c(&b);
    utx_note("snp.resp", (long)utx_resp(eib));
    utx_note("snp.done", 1);
}
