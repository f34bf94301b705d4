/* The program of transaction UTXH: it notes the process that runs it and returns. */
#include "utxprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    (void)tran;
    (void)ca;
    (void)eib;
    (void)len;
    (void)label;
    utx_note("h.pid", (long)getpid());
    utx_return();
}
