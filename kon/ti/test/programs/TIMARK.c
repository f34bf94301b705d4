/* A started transaction: notes the time it runs under its transaction id ("ran.<tran>"). */
#include "kovanotes.h"

#include <time.h>

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char key[16];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    snprintf(key, sizeof key, "ran.%.4s", tran);
    utx_note(key, utx_seconds());
}
