/* A start-up program over pool P1 of one connection (target T1, node N1): once it is acquired it notes the
 * table engine's blocks in use and starts FEPZ, which holds the connection's conversation while FEV3 waits for
 * it. With KOVATEST_AGAIN set (the next start) it allocates from P1 and frees the conversation. */
#include "fepiprog.h"

extern uint32_t ComLU_FaaTmnStorageInUse(uint32_t *bytes, uint32_t *blocks);

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static char convid[9];
    uint32_t bytes = 0, blocks = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    fp_install_ps("install.ps1", "PS1", NULL, NULL, NULL, NULL, eib);
    fp_install_targets("install.t1", "T1      ", "APPL1   ", 1, eib);
    fp_install_nodes("install.n1", "N1      ", 1, eib);
    fp_install_pool("install.p1", "P1", "PS1", "T1      ", 1, "N1      ", 1, eib);
    utx_note("acquired", fp_await_acquired("N1"));
    if (getenv("KOVATEST_AGAIN") != NULL) {
        fp_allocate("again.alloc", "P1", NULL, 10, convid, eib);
        fp_free("again.free", convid, 0, eib);
        utx_note("again.done", 1);
        return;
    }
    ComLU_FaaTmnStorageInUse(&bytes, &blocks);
    utx_note("blocks.before", (long)blocks);
    fp_start("start.fepz", "FEPZ", eib);
}
