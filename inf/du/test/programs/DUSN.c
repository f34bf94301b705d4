/* Notes its process id, waits for the test's "go", then PERFORM SNAP, and notes its EIBRESP. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_PERFORM_SNAP, 1u << KOVA_BIT_NOHANDLE);
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("sn.pid", (long)getpid());
    if (!utx_await("go", 60)) return;
    kova_api_exec_c(&b);
    utx_note("sn.resp", (long)utx_resp(eib));
    utx_note("sn.done", 1);
}
