/* Takes an access violation before its first command, while the task is still in region code. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    volatile int *volatile wild = NULL;
    *wild = 1;
}
