/* The program of transaction HELO: notes that it ran, once per run. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    (void)tran;
    (void)ca;
    (void)eib;
    (void)len;
    (void)label;
    utx_note("helo", 1);
    {
        PinCA_ArgBlock b = kova_block(KOVA_FN_RETURN, 0);
        kova_api_exec_c(&b);
    }
}
