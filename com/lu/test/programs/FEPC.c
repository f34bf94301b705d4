/* A start-up program that converses over pool P1 (target T1 "APPL1", nodes N1 and N2, MaxFLength 4096):
 * ALLOCATE POOL and its refusals, SEND and RECEIVE DATASTREAM with their lengths, a wait of another task
 * (FEPA) served by FREE HOLD, ISSUE's checks, CONVERSE on a temporary conversation over two chains, and
 * FREE FORCE. Each command's answer is noted under its key. */
#include "fepiprog.h"

#include <string.h>
#include <unistd.h>

static void names(PinCA_ArgBlock *b, uint32_t listBit, uint32_t numBit, const char *list, int n) {
    b->OpMask |= 1u << listBit | 1u << numBit;
    kova_slot_set_ptr(b->ArgValues[listBit], list);
    kova_slot_set32(b->ArgValues[numBit], (uint32_t)n);
}

static void install(const void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_FEPI_INSTALL_PROPERTYSET, 1u << KOVA_BIT_FEPI_INSTALL_PROPERTYSET_PROPERTYSET |
                                                                        1u << KOVA_BIT_FEPI_INSTALL_PROPERTYSET_MAXFLENGTH |
                                                                        1u << KOVA_BIT_FEPI_INSTALL_PROPERTYSET_CONTENTION);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INSTALL_PROPERTYSET_PROPERTYSET], "PS1");
    kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_INSTALL_PROPERTYSET_MAXFLENGTH], 4096);
    kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_INSTALL_PROPERTYSET_CONTENTION], 545); /* wins: temporary conversations */
    fp_run(&b, "install.ps1", eib);
    b = kova_block(KOVA_FN_FEPI_INSTALL_PROPERTYSET, 1u << KOVA_BIT_FEPI_INSTALL_PROPERTYSET_PROPERTYSET |
                                                         1u << KOVA_BIT_FEPI_INSTALL_PROPERTYSET_CONTENTION);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INSTALL_PROPERTYSET_PROPERTYSET], "PS2");
    kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_INSTALL_PROPERTYSET_CONTENTION], 544);
    fp_run(&b, "install.ps2", eib);
    b = kova_block(KOVA_FN_FEPI_INSTALL_TARGETLIST, 1u << KOVA_BIT_FEPI_INSTALL_TARGETLIST_APPLLIST);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_INSTALL_TARGETLIST_APPLLIST], "APPL1   ");
    names(&b, KOVA_BIT_FEPI_INSTALL_TARGETLIST_TARGETLIST, KOVA_BIT_FEPI_INSTALL_TARGETLIST_TARGETNUM, "T1      ", 1);
    fp_run(&b, "install.t1", eib);
    b = kova_block(KOVA_FN_FEPI_INSTALL_NODELIST, 0);
    names(&b, KOVA_BIT_FEPI_INSTALL_NODELIST_NODELIST, KOVA_BIT_FEPI_INSTALL_NODELIST_NODENUM, "N1      N2      ", 2);
    fp_run(&b, "install.nodes", eib);
    b = kova_block(KOVA_FN_FEPI_INSTALL_POOL, 1u << KOVA_BIT_FEPI_INSTALL_POOL_POOL | 1u << KOVA_BIT_FEPI_INSTALL_POOL_PROPERTYSET);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INSTALL_POOL_POOL], "P1");
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INSTALL_POOL_PROPERTYSET], "PS1");
    names(&b, KOVA_BIT_FEPI_INSTALL_POOL_TARGETLIST, KOVA_BIT_FEPI_INSTALL_POOL_TARGETNUM, "T1      ", 1);
    names(&b, KOVA_BIT_FEPI_INSTALL_POOL_NODELIST, KOVA_BIT_FEPI_INSTALL_POOL_NODENUM, "N1      N2      ", 2);
    fp_run(&b, "install.p1", eib);
    b = kova_block(KOVA_FN_FEPI_INSTALL_POOL, 1u << KOVA_BIT_FEPI_INSTALL_POOL_POOL | 1u << KOVA_BIT_FEPI_INSTALL_POOL_PROPERTYSET);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INSTALL_POOL_POOL], "P2");
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INSTALL_POOL_PROPERTYSET], "PS2");
    fp_run(&b, "install.p2", eib);
}

/* INQUIRE CONNECTION's acquire status of node to T1. */
static int32_t acquired(const char *node) {
    int32_t acq = 0;
    PinCA_ArgBlock b = kova_block(KOVA_FN_FEPI_INQUIRE_CONNECTION, 1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_NODE |
                                                                       1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_TARGET |
                                                                       1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_ACQSTATUS |
                                                                       1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_NODE], node);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_TARGET], "T1");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_ACQSTATUS], &acq);
    kova_api_exec_c(&b);
    return acq;
}

static int32_t state(const char *node) {
    int32_t value = 0;
    PinCA_ArgBlock b = kova_block(KOVA_FN_FEPI_INQUIRE_CONNECTION, 1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_NODE |
                                                                       1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_TARGET |
                                                                       1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_STATE |
                                                                       1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_NODE], node);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_TARGET], "T1");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_STATE], &value);
    kova_api_exec_c(&b);
    return value;
}

static int awaitAcquired(const char *node) {
    int i;
    for (i = 0; i < 1500 && acquired(node) != 69; ++i) usleep(20000);
    return acquired(node) == 69;
}

/* ALLOCATE POOL(pool) with TARGET when target is not null and TIMEOUT when timeout is not negative. */
static void allocate(const char *key, const char *pool, const char *target, long timeout, char *convid,
                     const void *eib) {
    char k[64];
    PinCA_ArgBlock b = kova_block(KOVA_FN_FEPI_ALLOCATE_POOL, 1u << KOVA_BIT_FEPI_ALLOCATE_POOL_POOL |
                                                                  1u << KOVA_BIT_FEPI_ALLOCATE_POOL_CONVID);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_ALLOCATE_POOL_POOL], pool);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_ALLOCATE_POOL_CONVID], convid);
    if (target != NULL) {
        b.OpMask |= 1u << KOVA_BIT_FEPI_ALLOCATE_POOL_TARGET;
        kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_ALLOCATE_POOL_TARGET], target);
    }
    if (timeout >= 0) {
        b.OpMask |= 1u << KOVA_BIT_FEPI_ALLOCATE_POOL_TIMEOUT;
        kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_ALLOCATE_POOL_TIMEOUT], (uint32_t)timeout);
    }
    fp_run(&b, key, eib);
    snprintf(k, sizeof k, "%s.id", key);
    convid[8] = 0;
    utx_note_text(k, convid);
}

static void send(const char *key, const char *convid, long length, const void *eib) {
    static char data[5000];
    PinCA_ArgBlock b = fp_conv(KOVA_FN_FEPI_SEND_DATASTREAM, KOVA_BIT_FEPI_SEND_DATASTREAM_CONVID, convid,
                               1u << KOVA_BIT_FEPI_SEND_DATASTREAM_FROM | 1u << KOVA_BIT_FEPI_SEND_DATASTREAM_FLENGTH);
    memset(data, 'S', sizeof data);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_SEND_DATASTREAM_FROM], data);
    kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_SEND_DATASTREAM_FLENGTH], (uint32_t)length);
    fp_run(&b, key, eib);
}

static void freeConv(const char *key, const char *convid, uint32_t flags, const void *eib) {
    PinCA_ArgBlock b = fp_conv(KOVA_FN_FEPI_FREE, KOVA_BIT_FEPI_FREE_CONVID, convid, flags);
    fp_run(&b, key, eib);
}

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
    int32_t waiting = -1;
    PinCA_ArgBlock b;
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);

    install(eib);
    utx_note("acquired", awaitAcquired("N1") && awaitAcquired("N2"));

    allocate("alloc.c1", "P1", NULL, -1, c1, eib);
    fp_conn_word("N1", KOVA_BIT_FEPI_INQUIRE_CONNECTION_STATE, "c1.state");
    fp_conn_word("N1", KOVA_BIT_FEPI_INQUIRE_CONNECTION_CONVNUM, "c1.convnum");
    allocate("alloc.timeout.max", "P1", NULL, 4294967, c2, eib); /* takes N2 */
    allocate("alloc.timeout.over", "P1", NULL, 4294968, other, eib);
    allocate("alloc.unknown", "PX", NULL, -1, other, eib);
    allocate("alloc.badtarget", "P1", " T1", -1, other, eib);
    allocate("alloc.unknowntarget", "P1", "TX", -1, other, eib);

    send("send.max", c1, 4096, eib);
    send("send.over", c1, 4097, eib);
    send("send.unknown", "FFFFFFFF", 10, eib);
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

    /* Both connections are busy: FEPA waits until FREE HOLD of c2 serves it. */
    b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], "FEPA");
    fp_run(&b, "start.fepa", eib);
    for (i = 0; i < 1500 && waiting != 1; ++i) {
        PinCA_ArgBlock q = kova_block(KOVA_FN_FEPI_INQUIRE_POOL, 1u << KOVA_BIT_FEPI_INQUIRE_POOL_POOL |
                                                                     1u << KOVA_BIT_FEPI_INQUIRE_POOL_WAITCONVNUM |
                                                                     1u << KOVA_BIT_NOHANDLE);
        kova_slot_set_name(q.ArgValues[KOVA_BIT_FEPI_INQUIRE_POOL_POOL], "P1");
        kova_slot_set_ptr(q.ArgValues[KOVA_BIT_FEPI_INQUIRE_POOL_WAITCONVNUM], &waiting);
        kova_api_exec_c(&q);
        if (waiting != 1) usleep(20000);
    }
    utx_note("waitconvnum", waiting);
    freeConv("free.hold.c2", c2, 1u << KOVA_BIT_FEPI_FREE_HOLD, eib);
    utx_note("fepa.seen", utx_await("fepa.done", 60));
    for (i = 0; i < 500 && state("N2") == 559; ++i) usleep(20000); /* FEPA's end releases its conversation */
    fp_conn_word("N2", KOVA_BIT_FEPI_INQUIRE_CONNECTION_STATE, "c2.state.after.fepa");

    /* A temporary conversation over N1, once c1 is held. */
    freeConv("free.hold.c1", c1, 0, eib);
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
    allocate("alloc.force", "P1", "T1", -1, c1, eib);
    freeConv("free.force", c1, 1u << KOVA_BIT_FEPI_FREE_FORCE | 1u << KOVA_BIT_FEPI_FREE_RELEASE, eib);
    fp_conn_word("N1", KOVA_BIT_FEPI_INQUIRE_CONNECTION_SERVSTATUS, "force.servstatus");
    fp_conn_word("N1", KOVA_BIT_FEPI_INQUIRE_CONNECTION_STATE, "force.state");
    freeConv("free.unknown", "FFFFFFFF", 0, eib);
    utx_note("fepc.done", 1);
}
