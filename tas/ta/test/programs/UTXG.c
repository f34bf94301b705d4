/* A start-up program that STARTs UTXF, whose unknown function code abends its task, and then UTXH, which
 * notes the server that runs it next. */
#include "utxprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    (void)tran;
    (void)ca;
    (void)len;
    (void)label;
    utx_note("g.start.resp", (long)utx_start(eib, "UTXF"));
    utx_note("g.start2.resp", (long)utx_start(eib, "UTXH"));
}
