/* A start-up program that sets resources: the SET commands' checks (counts, statuses, single names that are
 * not there, a pool being discarded), SET CONNECTION over two nodes and three targets (one not there), and
 * an acquire the script refuses that a SET CONNECTION ACQSTATUS(70) then settles before its retry is due. */
#include "fepiprog.h"

extern uint32_t ComLU_FaaTmnGetRecord(uint32_t tableId, uint32_t keyNumber, void *key, void *record,
                                      uint32_t *recordLen, uint32_t mode, uint32_t getType, int32_t timeOut);

#include <string.h>
#include <unistd.h>

extern uint32_t ComLU_LU0AddConnection(void *tca, const char *node, const char *appl, int32_t contention,
                                       int32_t initialData, int32_t stsn, int32_t unsolData, int32_t unsolDataCk);

enum { NAMES = 257 };
static char g_names[NAMES * 8];

/* One SET command: its names (count -1: the single name, NULL: none) and statuses (0: not given). */
static void set(const char *key, int16_t fn, uint32_t nameBit, uint32_t listBit, uint32_t numBit,
                const char *single, int32_t count, const char *list, uint32_t acqBit, int32_t acq, uint32_t servBit,
                int32_t serv, const void *eib) {
    PinCA_ArgBlock b = kova_block(fn, 0);
    if (count >= 0) {
        b.OpMask |= 1u << listBit | 1u << numBit;
        kova_slot_set_ptr(b.ArgValues[listBit], list);
        kova_slot_set32(b.ArgValues[numBit], (uint32_t)count);
    } else if (single != NULL) {
        b.OpMask |= 1u << nameBit;
        kova_slot_set_name(b.ArgValues[nameBit], single);
    }
    if (acq != 0) {
        b.OpMask |= 1u << acqBit;
        kova_slot_set32(b.ArgValues[acqBit], (uint32_t)acq);
    }
    if (serv != 0) {
        b.OpMask |= 1u << servBit;
        kova_slot_set32(b.ArgValues[servBit], (uint32_t)serv);
    }
    fp_run(&b, key, eib);
}

static void setNode(const char *key, const char *single, int32_t count, int32_t acq, int32_t serv,
                    const void *eib) {
    set(key, KOVA_FN_FEPI_SET_NODE, KOVA_BIT_FEPI_SET_NODE_NODE, KOVA_BIT_FEPI_SET_NODE_NODELIST,
        KOVA_BIT_FEPI_SET_NODE_NODENUM, single, count, g_names, KOVA_BIT_FEPI_SET_NODE_ACQSTATUS, acq,
        KOVA_BIT_FEPI_SET_NODE_SERVSTATUS, serv, eib);
}

/* SET CONNECTION of nodes and targets (lists of n and t names, or single names when n is -1). */
static void setConn(const char *key, const char *nodes, int32_t n, const char *targets, int32_t t, int32_t acq,
                    const void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_FEPI_SET_CONNECTION, 1u << KOVA_BIT_FEPI_SET_CONNECTION_ACQSTATUS);
    kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_SET_CONNECTION_ACQSTATUS], (uint32_t)acq);
    if (n < 0) {
        b.OpMask |= 1u << KOVA_BIT_FEPI_SET_CONNECTION_NODE | 1u << KOVA_BIT_FEPI_SET_CONNECTION_TARGET;
        kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_SET_CONNECTION_NODE], nodes);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_SET_CONNECTION_TARGET], targets);
    } else {
        b.OpMask |= 1u << KOVA_BIT_FEPI_SET_CONNECTION_NODELIST | 1u << KOVA_BIT_FEPI_SET_CONNECTION_NODENUM |
                    1u << KOVA_BIT_FEPI_SET_CONNECTION_TARGETLIST | 1u << KOVA_BIT_FEPI_SET_CONNECTION_TARGETNUM;
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_SET_CONNECTION_NODELIST], nodes);
        kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_SET_CONNECTION_NODENUM], (uint32_t)n);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_SET_CONNECTION_TARGETLIST], targets);
        kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_SET_CONNECTION_TARGETNUM], (uint32_t)t);
    }
    fp_run(&b, key, eib);
}

/* INQUIRE CONNECTION ACQSTATUS and LASTACQCODE of node and target. */
static void connection(const char *node, const char *target, int32_t *acq, int32_t *code, const void *eib) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_FEPI_INQUIRE_CONNECTION,
                   1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_NODE | 1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_TARGET |
                       1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_ACQSTATUS |
                       1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_LASTACQCODE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_NODE], node);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_TARGET], target);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_ACQSTATUS], acq);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_LASTACQCODE], code);
    fp_run(&b, "inquire", eib);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static const char nodes[] = "N1      N2      ";
    static const char targets[] = "T1      T2      T3      ";
    uint8_t pool[160];
    int32_t acq = 0, code = 0;
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);

    fp_pool("plant.ps", "plant.pool");
    memset(pool, 0, sizeof pool);
    memcpy(pool, "P2      ", 8);
    put32(pool, 8, 73);
    put32(pool, 12, 2); /* being discarded */
    store("plant.p2", T_POOL, pool, sizeof pool);
    fp_target("plant.t1", "T1      ", "APPL1   ");
    fp_target("plant.t2", "T2      ", "APPL2   ");
    fp_target("plant.t4", "T4      ", "APPL4   ");
    fp_node("plant.n1", "N1      ", 69, 3);
    fp_node("plant.n2", "N2      ", 69, 3);
    fp_connection("plant.c11", "N1      ", "T1      ", "P1      ", "APPL1   ", 70, 3);
    fp_connection("plant.c21", "N2      ", "T1      ", "P1      ", "APPL1   ", 70, 3);
    fp_connection("plant.c12", "N1      ", "T2      ", "P1      ", "APPL2   ", 70, 3);
    fp_connection("plant.c22", "N2      ", "T2      ", "P1      ", "APPL2   ", 70, 3);
    fp_connection("plant.c14", "N1      ", "T4      ", "P1      ", "APPL4   ", 70, 3);
    ComLU_LU0AddConnection(NULL, "N1      ", "APPL1   ", 0, 0, 0, 0, 0);
    ComLU_LU0AddConnection(NULL, "N2      ", "APPL1   ", 0, 0, 0, 0, 0);
    ComLU_LU0AddConnection(NULL, "N1      ", "APPL2   ", 0, 0, 0, 0, 0);
    ComLU_LU0AddConnection(NULL, "N2      ", "APPL2   ", 0, 0, 0, 0, 0);
    ComLU_LU0AddConnection(NULL, "N1      ", "APPL4   ", 0, 0, 0, 0, 0);

    for (i = 0; i < NAMES; ++i) memcpy(g_names + 8 * i, "N9      ", 8);
    setNode("node.num0", NULL, 0, 0, 74, eib);
    setNode("node.num257", NULL, 257, 0, 74, eib);
    setNode("node.num256", NULL, 256, 0, 0, eib); /* none there: 119 */
    setNode("node.none", NULL, -1, 0, 0, eib);    /* eight blanks: not there */
    setNode("node.acq72", "N1", -1, 72, 0, eib);
    set("pool.unknown", KOVA_FN_FEPI_SET_POOL, KOVA_BIT_FEPI_SET_POOL_POOL, KOVA_BIT_FEPI_SET_POOL_POOLLIST,
        KOVA_BIT_FEPI_SET_POOL_POOLNUM, "P9", -1, NULL, 0, 0, KOVA_BIT_FEPI_SET_POOL_SERVSTATUS, 74, eib);
    set("pool.discarding", KOVA_FN_FEPI_SET_POOL, KOVA_BIT_FEPI_SET_POOL_POOL, KOVA_BIT_FEPI_SET_POOL_POOLLIST,
        KOVA_BIT_FEPI_SET_POOL_POOLNUM, "P2", -1, NULL, 0, 0, KOVA_BIT_FEPI_SET_POOL_SERVSTATUS, 74, eib);
    set("target.serv72", KOVA_FN_FEPI_SET_TARGET, KOVA_BIT_FEPI_SET_TARGET_TARGET,
        KOVA_BIT_FEPI_SET_TARGET_TARGETLIST, KOVA_BIT_FEPI_SET_TARGET_TARGETNUM, "T9", -1, NULL, 0, 0,
        KOVA_BIT_FEPI_SET_TARGET_SERVSTATUS, 72, eib);
    set("target.serv74", KOVA_FN_FEPI_SET_TARGET, KOVA_BIT_FEPI_SET_TARGET_TARGET,
        KOVA_BIT_FEPI_SET_TARGET_TARGETLIST, KOVA_BIT_FEPI_SET_TARGET_TARGETNUM, "T2", -1, NULL, 0, 0,
        KOVA_BIT_FEPI_SET_TARGET_SERVSTATUS, 74, eib);
    set("target.serv73", KOVA_FN_FEPI_SET_TARGET, KOVA_BIT_FEPI_SET_TARGET_TARGET,
        KOVA_BIT_FEPI_SET_TARGET_TARGETLIST, KOVA_BIT_FEPI_SET_TARGET_TARGETNUM, "T2", -1, NULL, 0, 0,
        KOVA_BIT_FEPI_SET_TARGET_SERVSTATUS, 73, eib);

    setConn("conn.six", nodes, 2, targets, 3, 69, eib);

    /* A refused acquire, then a release asked for before its retry is due. */
    setConn("conn.acquire4", "N1", -1, "T4", -1, 69, eib);
    for (i = 0; i < 500 && code != 2049; ++i) {
        connection("N1", "T4", &acq, &code, eib);
        usleep(20000);
    }
    utx_note("refused.code", code);
    utx_note("refused.acq", acq);
    setConn("conn.release4", "N1", -1, "T4", -1, 70, eib);
    connection("N1", "T4", &acq, &code, eib);
    utx_note("settled.acq", acq);

    /* SET NODE ACQSTATUS(69) starts the node's retries afresh: its count goes back to 0. */
    {
        uint8_t node[100];
        char key[8];
        uint32_t length = sizeof node, count = 5;
        memset(node, 0, sizeof node);
        memcpy(node, "N9      ", 8);
        put32(node, 8, 73);
        put32(node, 12, 69); /* acquired: nothing more to ask of the runtime */
        put32(node, 16, 3);
        put32(node, 28, 5); /* RetryCount */
        store("plant.n9", T_NODE, node, sizeof node);
        setNode("node.n9.acq69", "N9", -1, 69, 0, eib);
        memcpy(key, "N9      ", 8);
        utx_note("n9.get", (long)ComLU_FaaTmnGetRecord(T_NODE, 0, key, node, &length, 1, 1, 0));
        memcpy(&count, node + 28, 4);
        utx_note("n9.retrycount", (long)count);
    }
    utx_note("feps.done", 1);
}
