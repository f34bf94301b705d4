/* With output pending, waits for the test to kill the client, then a plain SEND (kind 0) or a SEND TEXT
 * (kind 1, named by the transaction's last letter) that meets the dead client. */
#include "tcprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char killed[16];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    snprintf(killed, sizeof killed, "killed_%.4s", tran);
    tc_send("pending", 0);
    utx_note("d_ready", 1);
    if (!utx_await(killed, 60)) utx_note("d_nokill", 1);
    if (tran[3] == 'T') {
        tc_send_text("after the kill");
    } else {
        tc_send("after the kill", 0);
    }
    utx_note("d_resp", (long)tc_resp(eib));
    tc_return(NULL);
}
