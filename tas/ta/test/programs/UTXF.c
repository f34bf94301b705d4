/* The program of transaction UTXF: an unknown function code, which the region takes as a failed check that
 * abends the task; the call does not come back. */
#include "utxprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    PinCA_ArgBlock b = kova_block(999, 0);
    (void)tran;
    (void)ca;
    (void)eib;
    (void)len;
    utx_note("f.label", label);
    utx_note("f.pid", (long)getpid());
    kova_api_exec_c(&b);
    utx_note("f.came.back", 1);
}
