/* The events of the partner and a conversation handed on. Pools P1 (target T1, APPL1, on node N1) and P2 (T2,
 * APPL2, on N2) of property set PS3 (unsolicited data UNSL, STSN STSN): APPL1 sends unsolicited data once
 * acquired, APPL2 an STSN request; APPL3 sends unsolicited data to pool P3, whose transaction cannot start. FEPI START's checks; a START whose data arrives starts DATA; a
 * START taken back with ALLOCATE PASSCONVID starts nothing; FREE PASS hands a conversation to FKTK. FKSD then
 * waits for the normal shutdown. */
#include "fepiprog.h"

enum { NO_TIMEOUT = -1000 };

/* FEPI START on convid with FLENGTH length of "HELLO", TERMID when termid is not NULL, TIMEOUT when given. */
static void fepiStart(const char *key, const char *convid, const char *transid, const char *termid, long length,
                      long timeout, const void *eib) {
    static char data[200] = "HELLO";
    PinCA_ArgBlock b = fp_conv(KOVA_FN_FEPI_START, KOVA_BIT_FEPI_START_CONVID, convid,
                               1u << KOVA_BIT_FEPI_START_TRANSID | 1u << KOVA_BIT_FEPI_START_USERDATA |
                                   1u << KOVA_BIT_FEPI_START_FLENGTH);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_START_TRANSID], transid);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_START_USERDATA], data);
    kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_START_FLENGTH], (uint32_t)length);
    if (termid != NULL) {
        b.OpMask |= 1u << KOVA_BIT_FEPI_START_TERMID;
        kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_START_TERMID], termid);
    }
    if (timeout != NO_TIMEOUT) {
        b.OpMask |= 1u << KOVA_BIT_FEPI_START_TIMEOUT;
        kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_START_TIMEOUT], (uint32_t)timeout);
    }
    fp_run(&b, key, eib);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static char c[9], c2[9], c3[9];
    PinCA_ArgBlock b;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);

    /* Interval control starts the interface's transactions once the region runs: the start-up program
     * starts this one as a transaction of its own. */
    if (memcmp(tran, "FEPP", 4) != 0) {
        fp_start("start.fepp", "FEPP", eib);
        return;
    }

    fp_install_ps("install.ps3", "PS3", NULL, NULL, "UNSL", "STSN", eib);
    fp_install_targets("install.targets", "T1      T2      ", "APPL1   APPL2   ", 2, eib);
    fp_install_nodes("install.nodes", "N1      N2      ", 2, eib);
    fp_install_pool("install.p1", "P1", "PS3", "T1      ", 1, "N1      ", 1, eib);
    fp_install_pool("install.p2", "P2", "PS3", "T2      ", 1, "N2      ", 1, eib);
    /* Pool P3 (T3, APPL3, on N3) of PS5, whose unsolicited-data transaction NONE is not defined. */
    fp_install_ps("install.ps5", "PS5", NULL, NULL, "NONE", NULL, eib);
    fp_install_targets("install.t3", "T3      ", "APPL3   ", 1, eib);
    fp_install_nodes("install.n3", "N3      ", 1, eib);
    fp_install_pool("install.p3", "P3", "PS5", "T3      ", 1, "N3      ", 1, eib);

    /* The partner's unsolicited data and STSN request start UNSL and STSN. */
    utx_note("unsl.seen", utx_await("UNSL.1.done", 30));
    utx_note("stsn.seen", utx_await("STSN.1.done", 30));
    utx_note("free.t1", fp_await_state_of("N1", "T1", 556));
    utx_note("free.t2", fp_await_state_of("N2", "T2", 556));

    /* EXTRACT STSN outside an STSN conversation; FEPI START's checks. */
    fp_allocate("alloc.c", "P1", "T1", -1, c, eib);
    b = fp_conv(KOVA_FN_FEPI_EXTRACT_STSN, KOVA_BIT_FEPI_EXTRACT_STSN_CONVID, c, 0);
    fp_run(&b, "stsn.application", eib);
    fepiStart("start.129", c, "DATA", NULL, 129, NO_TIMEOUT, eib);
    fepiStart("start.minus1", c, "DATA", NULL, -1, NO_TIMEOUT, eib);
    fepiStart("start.timeout", c, "DATA", NULL, 5, -1, eib);
    fepiStart("start.unknown", c, "NONE", NULL, 5, NO_TIMEOUT, eib);
    fepiStart("start.remote", c, "RMTX", NULL, 5, NO_TIMEOUT, eib);
    fepiStart("start.termid", c, "DATA", "T001", 5, NO_TIMEOUT, eib);
    fp_conn_word("N1", KOVA_BIT_FEPI_INQUIRE_CONNECTION_STATE, "state.checked");

    /* Data after a START starts DATA, which takes the conversation over. */
    fepiStart("start.data", c, "DATA", NULL, 5, NO_TIMEOUT, eib);
    fp_conn_word("N1", KOVA_BIT_FEPI_INQUIRE_CONNECTION_STATE, "state.started");
    b = fp_conv(KOVA_FN_FEPI_FREE, KOVA_BIT_FEPI_FREE_CONVID, c, 0);
    fp_run(&b, "free.started", eib);
    utx_note("data.seen", utx_await("DATA.1.done", 30));

    /* A START taken back before its data: the start is cancelled and DATA does not run again. */
    utx_note("free.again", fp_await_state_of("N1", "T1", 556));
    fp_allocate("alloc.c2", "P1", "T1", -1, c2, eib);
    fepiStart("start.pending", c2, "DATA", NULL, 0, 0, eib);
    fp_conn_word("N1", KOVA_BIT_FEPI_INQUIRE_CONNECTION_STATE, "state.pending");
    fp_take("take.pending", c2, eib);
    fp_conn_word("N1", KOVA_BIT_FEPI_INQUIRE_CONNECTION_STATE, "state.taken");
    fp_take("take.owned", c2, eib);
    fp_free("free.c2", c2, 0, eib);

    /* FREE PASS hands the conversation to another task. */
    utx_note("free.third", fp_await_state_of("N1", "T1", 556));
    fp_allocate("alloc.c3", "P1", "T1", -1, c3, eib);
    utx_note_text("pass.id", c3);
    fp_free("free.pass", c3, 1u << KOVA_BIT_FEPI_FREE_PASS, eib);
    fp_conn_word("N1", KOVA_BIT_FEPI_INQUIRE_CONNECTION_STATE, "state.passed");
    fp_start("start.fktk", "FKTK", eib);
    utx_note("fktk.seen", utx_await("fktk.done", 30));

    /* FKSD holds P1's conversation and waits for another: the test then shuts the region down. */
    fp_start("start.fksd", "FKSD", eib);
    utx_note("fksd.waiting", fp_await_waiting(1));
    utx_note("fepp.done", 1);
}
