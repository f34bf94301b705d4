/* The session transactions. Pool P1 (property set PS1: begin session BEGS, end
 * session ENDS) of target T1 on node N1; pool P2 (PS2: an end-session transaction NONE that is not defined)
 * of target T2 on node N2. The first BEGS ends without taking its conversation (forced); back in service,
 * the next BEGS takes and frees it. FREE RELEASE of an application conversation and a task's end without
 * FREE each start ENDS; on P2 FREE RELEASE releases at once. */
#include "fepiprog.h"

static void setConnection(const char *key, const char *node, const char *target, const void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_FEPI_SET_CONNECTION, 1u << KOVA_BIT_FEPI_SET_CONNECTION_NODE |
                                                                   1u << KOVA_BIT_FEPI_SET_CONNECTION_TARGET |
                                                                   1u << KOVA_BIT_FEPI_SET_CONNECTION_SERVSTATUS |
                                                                   1u << KOVA_BIT_FEPI_SET_CONNECTION_ACQSTATUS);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_SET_CONNECTION_NODE], node);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_SET_CONNECTION_TARGET], target);
    kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_SET_CONNECTION_SERVSTATUS], 73);
    kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_SET_CONNECTION_ACQSTATUS], 69);
    fp_run(&b, key, eib);
}

/* Waits until the n-th run of tran is done and the connection of N1 to T1 is acquired and free. */
static int settled(const char *tran, int n) {
    char key[32];
    snprintf(key, sizeof key, "%s.%d.done", tran, n);
    return utx_await(key, 30) && fp_await_acquired("N1") && fp_await_state_of("N1", "T1", 556);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static char c[9], c2[9];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);

    /* Interval control starts the interface's transactions once the region runs: the start-up program
     * starts this one as a transaction of its own. */
    if (memcmp(tran, "FEPB", 4) != 0) {
        fp_start("start.fepb", "FEPB", eib);
        return;
    }

    fp_install_ps("install.ps1", "PS1", "BEGS", "ENDS", NULL, NULL, eib);
    fp_install_ps("install.ps2", "PS2", NULL, "NONE", NULL, NULL, eib);
    fp_install_targets("install.targets", "T1      T2      ", "APPL1   APPL2   ", 2, eib);
    fp_install_nodes("install.nodes", "N1      N2      ", 2, eib);
    fp_install_pool("install.p1", "P1", "PS1", "T1      ", 1, "N1      ", 1, eib);
    fp_install_pool("install.p2", "P2", "PS2", "T2      ", 1, "N2      ", 1, eib);

    /* The session began: BEGS ends without taking the conversation, which is forced. */
    utx_note("begs.1.seen", utx_await("BEGS.1.done", 30));
    utx_note("forced", fp_await_state_of("N1", "T1", 556));
    fp_conn_word("N1", KOVA_BIT_FEPI_INQUIRE_CONNECTION_SERVSTATUS, "forced.servstatus");
    setConnection("set.back", "N1", "T1", eib);
    utx_note("begs.2.settled", settled("BEGS", 2));

    /* FREE RELEASE of an application conversation: ENDS gets it with 563 and releases it (bounced). */
    fp_allocate("alloc.release", "P1", NULL, -1, c, eib);
    fp_free("free.release", c, 1u << KOVA_BIT_FEPI_FREE_RELEASE, eib);
    utx_note("ends.1.seen", utx_await("ENDS.1.type", 30));
    fp_conn_word("N1", KOVA_BIT_FEPI_INQUIRE_CONNECTION_STATE, "state.released");
    utx_note("ENDS.1.go", 1);
    utx_note("begs.3.settled", settled("BEGS", 3));

    /* A task that ends without FREE: ENDS gets its conversation with 233. */
    fp_start("start.fkal", "FKAL", eib);
    utx_note("ends.2.seen", utx_await("ENDS.2.type", 30));
    fp_conn_word("N1", KOVA_BIT_FEPI_INQUIRE_CONNECTION_STATE, "state.taskend");
    utx_note("ENDS.2.go", 1);
    utx_note("begs.4.settled", settled("BEGS", 4));

    /* An end-session transaction that cannot be started: the conversation is released at once. */
    utx_note("p2.acquired", fp_await_acquired_of("N2", "T2"));
    fp_allocate("alloc.p2", "P2", NULL, -1, c2, eib);
    fp_free("free.p2", c2, 1u << KOVA_BIT_FEPI_FREE_RELEASE, eib);
    utx_note("p2.state", fp_await_state_of("N2", "T2", 556));
    utx_note("p2.released", fp_conn_value_of("N2", "T2", KOVA_BIT_FEPI_INQUIRE_CONNECTION_ACQSTATUS) != 69);
    utx_note("fepb.done", 1);
}
