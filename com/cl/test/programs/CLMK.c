/* Started at region start (B): makes the connection RGA to region A a client's connection, as a client
 * install would, at the offset KOVATEST_CLIENT_AT of its entry; notes "client". Then, as a terminal-less
 * started task, notes its own EXTRACT TCPIP under "local". */
#include "clprog.h"

extern uint32_t RegCO_GetPtrRun(const char *key, void **entry, int32_t mode);
extern uint32_t RegCO_DeltaIEntry(void *entry, void *status, int32_t mode);

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const char *at = getenv("KOVATEST_CLIENT_AT");
    void *entry = NULL;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (at != NULL && RegCO_GetPtrRun("RGA", &entry, 1) == 0) {
        *(uint32_t *)((char *)entry + atoi(at)) = 1;
        RegCO_DeltaIEntry(entry, NULL, 2);
        utx_note("client", 1);
    }
    cl_extract("local", eib, 9);
}
