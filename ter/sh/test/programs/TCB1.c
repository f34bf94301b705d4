/* SEND TEXT, then a SYNCPOINT during the task. */
#include "tcprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    tc_send_text("before the syncpoint");
    tc_syncpoint();
    utx_note("b", 1);
    tc_return(NULL);
}
