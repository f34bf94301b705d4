/* Runs for 0.6 s and notes its end: two of its class, whose maximum is 1, run one after the other. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    usleep(600000);
    utx_note("sl.done", 1);
}
