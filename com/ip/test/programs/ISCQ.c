/* Region B's look at its own side once the test says "go": the TCP/IP directory entry of its partner A
 * (connection RGA), which B's listener recorded when A's install exchange reached B's CCIN. */
#include "isc.h"
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    int32_t pid = 0;
    uint32_t connection = 0, recorded = 0;
    char sysId[5] = "RGA";
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await("go", 120)) return;
    utx_note("xd.rc", (long)ComSU_XDQry(&pid, sysId, &connection, &recorded));
    utx_note("xd.listener", pid > 0 ? 1 : 0);
    utx_note("done", 1);
}
