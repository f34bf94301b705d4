/* Takes a SYNCPOINT, then an access violation: a program check in application code after a command. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    (void)tran;
    (void)ca;
    (void)len;
    (void)label;
    utx_note("sync.pid", (long)getpid());
    PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, 0);
    kova_api_exec_c(&b);
    utx_note("sync.resp", (long)utx_resp(eib));
    volatile int *volatile wild = NULL;
    *wild = 1;
    utx_note("sync.after", 1); /* not reached */
}
