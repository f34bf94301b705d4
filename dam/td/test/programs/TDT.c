/* The trigger transaction of queue QN: says that it runs and stays until the test has counted its starts. */
#include "tdq.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("t.ran", 1);
    utx_await("t.go", 60);
}
