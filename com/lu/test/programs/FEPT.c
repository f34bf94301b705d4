/* A start-up program over tables that hold resources: it stores a property set, a pool, two nodes, a
 * target and one connection of them through the table engine (as an install will), has the LU0 runtime
 * acquire the connection (the script loses its session soon after) and one that has no record, follows
 * the connection's state with INQUIRE, browses the nodes and connections, asks for the pool's and the
 * property set's values and writes an event record for the pool. */
#include "fepiprog.h"

#include <string.h>

extern uint32_t ComLU_FaaTmnPutRecord(uint32_t tableId, const void *record, uint32_t recordLen);
extern uint32_t ComLU_LU0AddConnection(void *tca, const char *node, const char *appl, int32_t contention,
                                       int32_t initialData, int32_t stsn, int32_t unsolData, int32_t unsolDataCk);
extern uint32_t ComLU_LU0AcquireConnection(void *tca, const char *node, const char *appl);
extern void ComLU_TDQRecord(void *tca, uint32_t eventType, uint32_t eventValue, uint32_t commsReasonCode,
                            uint32_t commsRetryCount, const char *pool, const char *target, const char *node,
                            const char *convid);

enum { T_PROPERTYSET = 0, T_POOL = 1, T_NODE = 2, T_TARGET = 3, T_CONNECTION = 4 };

static void put32(uint8_t *r, unsigned at, int32_t v) {
    memcpy(r + at, &v, 4);
}

static void store(const char *key, uint32_t table, const void *record, uint32_t length) {
    utx_note(key, (long)ComLU_FaaTmnPutRecord(table, record, length));
}

static void plant(void) {
    uint8_t ps[68], pool[160], node[100], target[88], conn[156];
    memset(ps, 0, sizeof ps);
    memcpy(ps, "PS1     ", 8);
    memcpy(ps + 8, "                ", 16); /* no session, unsolicited-data or STSN transactions */
    put32(ps, 28, 541);                      /* Device */
    memcpy(ps + 32, "    ", 4);              /* no exception queue */
    memcpy(ps + 40, "        ", 8);
    put32(ps, 48, 1);    /* Format: data stream */
    put32(ps, 56, 4096); /* MaxFLength */
    store("plant.ps", T_PROPERTYSET, ps, sizeof ps);

    memset(pool, 0, sizeof pool);
    memcpy(pool, "P1      ", 8);
    put32(pool, 8, 73); /* in service */
    put32(pool, 12, 3); /* nothing pending */
    memcpy(pool + 16, ps, sizeof ps);
    store("plant.pool", T_POOL, pool, sizeof pool);

    memset(node, 0, sizeof node);
    memcpy(node, "N2      ", 8); /* stored first, browsed second */
    put32(node, 8, 73);
    put32(node, 12, 70);
    put32(node, 16, 3);
    store("plant.n2", T_NODE, node, sizeof node);
    memcpy(node, "N1      ", 8);
    put32(node, 12, 69);
    store("plant.n1", T_NODE, node, sizeof node);

    memset(target, 0, sizeof target);
    memcpy(target, "T1      APPL1   ", 16);
    put32(target, 16, 73);
    put32(target, 20, 3);
    store("plant.t1", T_TARGET, target, sizeof target);

    memset(conn, 0, sizeof conn);
    memcpy(conn, "N1      T1      P1              APPL1   ", 40); /* node, target, pool, convid, APPL */
    put32(conn, 40, -1); /* no task */
    put32(conn, 44, 73);
    put32(conn, 48, 71); /* acquiring */
    put32(conn, 52, 0);
    put32(conn, 56, 556); /* no conversation */
    memcpy(conn + 148, "        ", 8);
    store("plant.conn", T_CONNECTION, conn, sizeof conn);
}

/* INQUIRE CONNECTION of node and target: its condition under key, ACQSTATUS, ACQNUM and LASTACQCODE. */
static void connection(const char *key, const char *node, const char *target, const void *eib, int32_t *acq,
                       int32_t *num, int32_t *code, int32_t *instl) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_FEPI_INQUIRE_CONNECTION,
                   1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_NODE | 1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_TARGET |
                       1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_ACQSTATUS |
                       1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_ACQNUM |
                       1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_LASTACQCODE |
                       1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_INSTLSTATUS);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_NODE], node);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_TARGET], target);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_ACQSTATUS], acq);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_ACQNUM], num);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_LASTACQCODE], code);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_INSTLSTATUS], instl);
    fp_run(&b, key, eib);
}

/* Waits up to 10 s for the connection N1/T1 to show acquire status want; notes what it shows then. */
static void follow(const char *key, int32_t want, const void *eib) {
    int32_t acq = 0, num = 0, code = 0, instl = 0;
    char k[48];
    int i;
    for (i = 0; i < 500; ++i) {
        connection(key, "N1", "T1", eib, &acq, &num, &code, &instl);
        if (acq == want) break;
        usleep(20000);
    }
    snprintf(k, sizeof k, "%s.acq", key);
    utx_note(k, acq);
    snprintf(k, sizeof k, "%s.num", key);
    utx_note(k, num);
    snprintf(k, sizeof k, "%s.code", key);
    utx_note(k, code);
    snprintf(k, sizeof k, "%s.instl", key);
    utx_note(k, instl);
}

/* A NEXT of kind k whose name areas are noted under "<key>.name". */
static void next(int kind, uint32_t bit, const char *key, const void *eib) {
    const struct fp_kind *k = &FP_KINDS[kind];
    char names[17], nk[48];
    PinCA_ArgBlock b = kova_block(k->fn, 1u << bit | 1u << k->nameBit);
    memset(names, 0, sizeof names);
    kova_slot_set_ptr(b.ArgValues[k->nameBit], names);
    if (kind == 0) { /* a connection: its target too */
        b.OpMask |= 1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_TARGET;
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_TARGET], names + 8);
    }
    fp_run(&b, key, eib);
    snprintf(nk, sizeof nk, "%s.name", key);
    utx_note_text(nk, names);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static int32_t acq, num, code, instl, device, wait, maxf;
    static char psname[9];
    PinCA_ArgBlock b;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);

    plant();
    follow("before", 71, eib);
    utx_note("add", (long)ComLU_LU0AddConnection(NULL, "N1      ", "APPL1   ", 0, 0, 0, 0, 0));
    utx_note("acquire", (long)ComLU_LU0AcquireConnection(NULL, "N1      ", "APPL1   "));
    follow("acquired", 69, eib);
    follow("lost", 70, eib);
    utx_note("add9", (long)ComLU_LU0AddConnection(NULL, "N9      ", "APPL1   ", 0, 0, 0, 0, 0));
    utx_note("acquire9", (long)ComLU_LU0AcquireConnection(NULL, "N9      ", "APPL1   "));

    fp_browse(&FP_KINDS[1], FP_KINDS[1].start, "browse.start", eib);
    next(1, FP_KINDS[1].next, "browse.1", eib);
    next(1, FP_KINDS[1].next, "browse.2", eib);
    next(1, FP_KINDS[1].next, "browse.3", eib);
    fp_browse(&FP_KINDS[1], FP_KINDS[1].end, "browse.end", eib);
    fp_browse(&FP_KINDS[0], FP_KINDS[0].start, "cbrowse.start", eib);
    next(0, KOVA_BIT_FEPI_INQUIRE_CONNECTION_NEXTTARGET, "cbrowse.1", eib);
    next(0, KOVA_BIT_FEPI_INQUIRE_CONNECTION_NEXTTARGET, "cbrowse.2", eib);
    fp_browse(&FP_KINDS[0], FP_KINDS[0].end, "cbrowse.end", eib);

    b = kova_block(KOVA_FN_FEPI_INQUIRE_POOL,
                   1u << KOVA_BIT_FEPI_INQUIRE_POOL_POOL | 1u << KOVA_BIT_FEPI_INQUIRE_POOL_DEVICE |
                       1u << KOVA_BIT_FEPI_INQUIRE_POOL_WAITCONVNUM | 1u << KOVA_BIT_FEPI_INQUIRE_POOL_PROPERTYSET);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_POOL_POOL], "P1");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_POOL_DEVICE], &device);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_POOL_WAITCONVNUM], &wait);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_POOL_PROPERTYSET], psname);
    fp_run(&b, "pool", eib);
    utx_note("pool.device", device);
    utx_note("pool.wait", wait);
    utx_note_text("pool.ps", psname);
    b = kova_block(KOVA_FN_FEPI_INQUIRE_PROPERTYSET, 1u << KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_PROPERTYSET |
                                                         1u << KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_MAXFLENGTH);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_PROPERTYSET], "PS1");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_MAXFLENGTH], &maxf);
    fp_run(&b, "ps", eib);
    utx_note("ps.maxf", maxf);

    connection("notarget", "N1", "T9", eib, &acq, &num, &code, &instl);
    connection("noconn", "N2", "T1", eib, &acq, &num, &code, &instl);
    ComLU_TDQRecord(NULL, 514, 110, 0, 0, "P1      ", NULL, NULL, NULL);
    utx_note("fept.done", 1);
}
