/* A start-up program that converses over pool P1 (target T1 "APPL1", nodes N1 and N2, MaxFLength 4096):
 * ALLOCATE POOL and its refusals, SEND and RECEIVE DATASTREAM with their lengths, a wait of another task
 * (FEPA) served by FREE HOLD, ISSUE's checks, CONVERSE on a temporary conversation over two chains, and
 * FREE FORCE. Each command's answer is noted under its key. */
#include "fepiprog.h"

#include <string.h>
#include <unistd.h>

static void issue(const char *key, const char *convid, int32_t control, int sense, long value, const void *eib) {
    PinCA_ArgBlock b = fp_conv(KOVA_FN_FEPI_ISSUE, KOVA_BIT_FEPI_ISSUE_CONVID, convid, 1u << KOVA_BIT_FEPI_ISSUE_CONTROL);
    kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_ISSUE_CONTROL], (uint32_t)control);
    if (sense) {
        b.OpMask |= 1u << KOVA_BIT_FEPI_ISSUE_SENSEDATA;
        kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_ISSUE_SENSEDATA], 0x0801);
    }
    if (value >= 0) {
        b.OpMask |= 1u << KOVA_BIT_FEPI_ISSUE_VALUE;
        kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_ISSUE_VALUE], (uint32_t)value);
    }
    fp_run(&b, key, eib);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static char c1[9], c2[9], other[9], into[5000];
    uint32_t flength = 0, end = 0, fmh = 0;
    long waiting;
    PinCA_ArgBlock b;
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);

    fp_install(eib);
    utx_note("acquired", fp_await_acquired("N1") && fp_await_acquired("N2"));

    fp_allocate("alloc.c1", "P1", NULL, -1, c1, eib);
    fp_conn_word("N1", KOVA_BIT_FEPI_INQUIRE_CONNECTION_STATE, "c1.state");
    fp_conn_word("N1", KOVA_BIT_FEPI_INQUIRE_CONNECTION_CONVNUM, "c1.convnum");
    fp_allocate("alloc.timeout.max", "P1", NULL, 4294967, c2, eib); /* takes N2 */
    fp_allocate("alloc.timeout.over", "P1", NULL, 4294968, other, eib);
    fp_allocate("alloc.unknown", "PX", NULL, -1, other, eib);
    fp_allocate("alloc.badtarget", "P1", " T1", -1, other, eib);
    fp_allocate("alloc.unknowntarget", "P1", "TX", -1, other, eib);

    fp_send("send.max", c1, 4096, eib);
    fp_send("send.over", c1, 4097, eib);
    fp_send("send.unknown", "FFFFFFFF", 10, eib);
    b = fp_conv(KOVA_FN_FEPI_RECEIVE_DATASTREAM, KOVA_BIT_FEPI_RECEIVE_DATASTREAM_CONVID, c1,
                1u << KOVA_BIT_FEPI_RECEIVE_DATASTREAM_INTO | 1u << KOVA_BIT_FEPI_RECEIVE_DATASTREAM_MAXFLENGTH |
                    1u << KOVA_BIT_FEPI_RECEIVE_DATASTREAM_FLENGTH | 1u << KOVA_BIT_FEPI_RECEIVE_DATASTREAM_ENDSTATUS |
                    1u << KOVA_BIT_FEPI_RECEIVE_DATASTREAM_FMHSTATUS);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_RECEIVE_DATASTREAM_INTO], into);
    kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_RECEIVE_DATASTREAM_MAXFLENGTH], 4096);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_RECEIVE_DATASTREAM_FLENGTH], &flength);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_RECEIVE_DATASTREAM_ENDSTATUS], &end);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_RECEIVE_DATASTREAM_FMHSTATUS], &fmh);
    fp_run(&b, "receive", eib);
    utx_note("receive.flength", (long)flength);
    utx_note("receive.end", (long)end);
    utx_note("receive.fmh", (long)fmh);
    utx_note("receive.first", into[0]);
    utx_note("receive.after", into[flength]);
    kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_RECEIVE_DATASTREAM_MAXFLENGTH], 4097);
    fp_run(&b, "receive.over", eib);

    issue("issue.523.nosense", c1, 523, 0, -1, eib);
    issue("issue.522.sense", c1, 522, 1, -1, eib);
    issue("issue.530", c1, 530, 0, -1, eib);
    issue("issue.509.novalue", c1, 509, 0, -1, eib);
    issue("issue.509.528", c1, 509, 0, 528, eib);
    issue("issue.525.value", c1, 525, 1, 1, eib);

    {
        /* EXTRACT CONV: a device 541 pool leaves FORMAT as it was. */
        int32_t device = 0, format = 77;
        static char names[25]; /* POOL, TARGET and NODE one after the other */
        b = fp_conv(KOVA_FN_FEPI_EXTRACT_CONV, KOVA_BIT_FEPI_EXTRACT_CONV_CONVID, c1,
                    1u << KOVA_BIT_FEPI_EXTRACT_CONV_DEVICE | 1u << KOVA_BIT_FEPI_EXTRACT_CONV_FORMAT |
                        1u << KOVA_BIT_FEPI_EXTRACT_CONV_POOL | 1u << KOVA_BIT_FEPI_EXTRACT_CONV_TARGET |
                        1u << KOVA_BIT_FEPI_EXTRACT_CONV_NODE);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_EXTRACT_CONV_DEVICE], &device);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_EXTRACT_CONV_FORMAT], &format);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_EXTRACT_CONV_POOL], names);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_EXTRACT_CONV_TARGET], names + 8);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_EXTRACT_CONV_NODE], names + 16);
        fp_run(&b, "extract", eib);
        utx_note("extract.device", device);
        utx_note("extract.format", format);
        utx_note_text("extract.names", names);
    }

    /* Both connections are busy: FEPA waits until FREE HOLD of c2 serves it. */
    b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], "FEPA");
    fp_run(&b, "start.fepa", eib);
    waiting = fp_await_waiting(1);
    utx_note("waitconvnum", waiting);
    fp_free("free.hold.c2", c2, 1u << KOVA_BIT_FEPI_FREE_HOLD, eib);
    utx_note("fepa.seen", utx_await("fepa.done", 60));
    for (i = 0; i < 500 && fp_state("N2") == 559; ++i) usleep(20000); /* FEPA's end releases its conversation */
    fp_conn_word("N2", KOVA_BIT_FEPI_INQUIRE_CONNECTION_STATE, "c2.state.after.fepa");

    /* A temporary conversation over N1, once c1 is held. */
    fp_free("free.hold.c1", c1, 0, eib);
    fp_conn_word("N1", KOVA_BIT_FEPI_INQUIRE_CONNECTION_STATE, "c1.state.held");
    memset(into, 0, sizeof into);
    flength = 0;
    b = kova_block(KOVA_FN_FEPI_CONVERSE_DATASTREAM,
                   1u << KOVA_BIT_FEPI_CONVERSE_DATASTREAM_POOL | 1u << KOVA_BIT_FEPI_CONVERSE_DATASTREAM_FROM |
                       1u << KOVA_BIT_FEPI_CONVERSE_DATASTREAM_FROMFLENGTH | 1u << KOVA_BIT_FEPI_CONVERSE_DATASTREAM_INTO |
                       1u << KOVA_BIT_FEPI_CONVERSE_DATASTREAM_MAXFLENGTH | 1u << KOVA_BIT_FEPI_CONVERSE_DATASTREAM_TOFLENGTH);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_CONVERSE_DATASTREAM_POOL], "P1");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_CONVERSE_DATASTREAM_FROM], "HELLO");
    kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_CONVERSE_DATASTREAM_FROMFLENGTH], 5);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_CONVERSE_DATASTREAM_INTO], into);
    kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_CONVERSE_DATASTREAM_MAXFLENGTH], 4096);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_CONVERSE_DATASTREAM_TOFLENGTH], &flength);
    fp_run(&b, "converse.temp", eib);
    utx_note("converse.toflength", (long)flength);
    utx_note("converse.at0", into[0]);
    utx_note("converse.at99", into[99]);
    utx_note("converse.at100", into[100]);
    utx_note("converse.at149", into[149]);
    utx_note("converse.at150", into[150]);
    fp_conn_word("N1", KOVA_BIT_FEPI_INQUIRE_CONNECTION_STATE, "converse.state");
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_CONVERSE_DATASTREAM_POOL], "P2");
    fp_run(&b, "converse.contention", eib);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_CONVERSE_DATASTREAM_POOL], "PX");
    fp_run(&b, "converse.unknown", eib);

    /* FREE FORCE takes the connection out of service and bounces its session; FORCE beats RELEASE. */
    fp_allocate("alloc.force", "P1", "T1", -1, c1, eib);
    fp_free("free.force", c1, 1u << KOVA_BIT_FEPI_FREE_FORCE | 1u << KOVA_BIT_FEPI_FREE_RELEASE, eib);
    fp_conn_word("N1", KOVA_BIT_FEPI_INQUIRE_CONNECTION_SERVSTATUS, "force.servstatus");
    fp_conn_word("N1", KOVA_BIT_FEPI_INQUIRE_CONNECTION_STATE, "force.state");
    fp_free("free.unknown", "FFFFFFFF", 0, eib);

    /* ISSUE CONTROL(526) on a pool whose format is not data stream: pool P4 of PS4 (device 533, format
     * 542), target T4 (APPL4), node N4. */
    b = kova_block(KOVA_FN_FEPI_INSTALL_PROPERTYSET, 1u << KOVA_BIT_FEPI_INSTALL_PROPERTYSET_PROPERTYSET |
                                                         1u << KOVA_BIT_FEPI_INSTALL_PROPERTYSET_DEVICE |
                                                         1u << KOVA_BIT_FEPI_INSTALL_PROPERTYSET_FORMAT);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INSTALL_PROPERTYSET_PROPERTYSET], "PS4");
    kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_INSTALL_PROPERTYSET_DEVICE], 533);
    kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_INSTALL_PROPERTYSET_FORMAT], 542);
    fp_run(&b, "install.ps4", eib);
    fp_install_targets("install.t4", "T4      ", "APPL4   ", 1, eib);
    fp_install_nodes("install.n4", "N4      ", 1, eib);
    fp_install_pool("install.p4", "P4", "PS4", "T4      ", 1, "N4      ", 1, eib);
    utx_note("p4.acquired", fp_await_acquired_of("N4", "T4"));
    fp_allocate("alloc.p4", "P4", NULL, -1, c1, eib);
    issue("issue.526.format542", c1, 526, 0, -1, eib);
    fp_free("free.p4", c1, 0, eib);
    utx_note("fepc.done", 1);
}
