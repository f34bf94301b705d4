/* One SEND WAIT. */
#include "tcprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    tc_send("ten", 1);
    utx_note("g", (long)tc_resp(eib));
    tc_return(NULL);
}
