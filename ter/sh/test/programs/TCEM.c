/* The mirror of the external-call tests, run as CPMI: the task's empty start input is taken, so that the
 * request comes with the server's converse, and the mirror program's dispatch runs the call. */
#include "tcprog.h"

extern uint32_t ComFS_APPCServ(void);

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char start[8];
    int16_t startLength = sizeof start;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    tc_receive(start, &startLength, 0);
    utx_note("mirror", (long)ComFS_APPCServ());
}
