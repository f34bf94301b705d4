/* Returns at once; with a COMMAREA beginning "L" notes its process and spins until it is killed. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    volatile unsigned long spins = 0;
    (void)tran;
    (void)eib;
    (void)label;
    if (ca == NULL || len < 1 || *(const char *)ca != 'L') return;
    utx_note("kill.pid", (long)getpid());
    for (;;)
        ++spins;
}
