/* CONVERSE FROM("ask") INTO TOLENGTH; notes the condition and the length, and that it came back. */
#include "tcprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char into[64] = {0};
    int16_t length = 63;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("c_start", utx_seconds());
    tc_converse("ask", into, &length);
    utx_note("c_resp", (long)tc_resp(eib));
    utx_note("c_length", length);
    tc_return(NULL);
}
