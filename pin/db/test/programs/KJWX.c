/* A program whose name no debugger may be attached to. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    (void)tran;
    (void)ca;
    (void)eib;
    (void)len;
    (void)label;
    utx_note("kj.ran", 1);
}
