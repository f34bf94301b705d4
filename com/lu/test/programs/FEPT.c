/* A start-up program over tables that hold resources: it stores a property set, a pool, two nodes, a
 * target and one connection of them through the table engine (as an install will), has the LU0 runtime
 * acquire the connection (the script loses its session soon after; it is acquired again) and one that
 * has no record, follows
 * the connection's state with INQUIRE, browses the nodes and connections, asks for the pool's and the
 * property set's values and writes an event record for the pool. */
#include "fepiprog.h"

#include <string.h>

extern uint32_t ComLU_LU0AddConnection(void *tca, const char *node, const char *appl, int32_t contention,
                                       int32_t initialData, int32_t stsn, int32_t unsolData, int32_t unsolDataCk);
extern uint32_t ComLU_LU0AcquireConnection(void *tca, const char *node, const char *appl);
extern void ComLU_TDQRecord(void *tca, uint32_t eventType, uint32_t eventValue, uint32_t commsReasonCode,
                            uint32_t commsRetryCount, const char *pool, const char *target, const char *node,
                            const char *convid);

static void plant(void) {
    fp_pool("plant.ps", "plant.pool");
    fp_node("plant.n2", "N2      ", 70, 3); /* stored first, browsed second */
    fp_node("plant.n1", "N1      ", 69, 3);
    fp_target("plant.t1", "T1      ", "APPL1   ");
    fp_connection("plant.conn", "N1      ", "T1      ", "P1      ", "APPL1   ", 71, 0); /* acquiring */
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

/* Waits up to 10 s for the connection N1/T1 to show acquire status want (acquire count want when byNum);
 * notes what it shows then. */
static void follow(const char *key, int32_t want, int byNum, const void *eib) {
    int32_t acq = 0, num = 0, code = 0, instl = 0;
    char k[48];
    int i;
    for (i = 0; i < 500; ++i) {
        connection(key, "N1", "T1", eib, &acq, &num, &code, &instl);
        if ((byNum ? num : acq) == want) break;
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
    follow("before", 71, 0, eib);
    utx_note("add", (long)ComLU_LU0AddConnection(NULL, "N1      ", "APPL1   ", 0, 0, 0, 0, 0));
    utx_note("acquire", (long)ComLU_LU0AcquireConnection(NULL, "N1      ", "APPL1   "));
    follow("acquired", 69, 0, eib);
    follow("lost", 2, 1, eib); /* acquired again */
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
