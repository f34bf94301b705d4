/* A STARTed transaction's program: notes that it ran ("ran.<tran>=1"). */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char key[32];
    (void)ca;
    (void)eib;
    (void)len;
    (void)label;
    snprintf(key, sizeof key, "ran.%.4s", tran);
    utx_note(key, 1);
}
