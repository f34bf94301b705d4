/* The start-up program of the intrapartition region tests: STARTs the transaction KOVATEST_START names,
 * which runs once the region runs. */
#include "tdq.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const char *id = getenv("KOVATEST_START");
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("k.start", (long)tdq_start(eib, id != NULL ? id : "TDIA"));
}
