/* A start-up program that follows the resources' life cycles through the runtime's callbacks: three nodes
 * being acquired (one to be released once acquired, one to be discarded), the first with a connection no
 * one asked for and one that waits for it, whose acquire the script refuses; a released node's connection.
 * Each state is followed with INQUIRE, bounded; the refused acquire's retry is waited for too. */
#include "fepiprog.h"

#include <string.h>
#include <unistd.h>

extern uint32_t ComLU_LU0AddConnection(void *tca, const char *node, const char *appl, int32_t contention,
                                       int32_t initialData, int32_t stsn, int32_t unsolData, int32_t unsolDataCk);
extern uint32_t ComLU_LU0AcquireNode(void *tca, const char *node);

static int32_t g_acq, g_num, g_code;

/* INQUIRE CONNECTION or NODE (target null) into g_acq, g_num, g_code: EIBRESP2. */
static uint32_t inquire(const char *node, const char *target, const void *eib) {
    PinCA_ArgBlock b;
    if (target != NULL) {
        b = kova_block(KOVA_FN_FEPI_INQUIRE_CONNECTION,
                       1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_NODE | 1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_TARGET |
                           1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_ACQSTATUS |
                           1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_ACQNUM |
                           1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_LASTACQCODE | 1u << KOVA_BIT_NOHANDLE);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_NODE], node);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_TARGET], target);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_ACQSTATUS], &g_acq);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_ACQNUM], &g_num);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_LASTACQCODE], &g_code);
    } else {
        b = kova_block(KOVA_FN_FEPI_INQUIRE_NODE, 1u << KOVA_BIT_FEPI_INQUIRE_NODE_NODE |
                                                      1u << KOVA_BIT_FEPI_INQUIRE_NODE_ACQSTATUS |
                                                      1u << KOVA_BIT_FEPI_INQUIRE_NODE_ACQNUM |
                                                      1u << KOVA_BIT_FEPI_INQUIRE_NODE_LASTACQCODE |
                                                      1u << KOVA_BIT_NOHANDLE);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_NODE_NODE], node);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_NODE_ACQSTATUS], &g_acq);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_NODE_ACQNUM], &g_num);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_NODE_LASTACQCODE], &g_code);
    }
    kova_api_exec_c(&b);
    return kova_eib_word(eib, KOVA_EIB_RESP2);
}

/* Waits up to seconds s until the record shows value want in field (0 acq, 1 num, 2 code, 3 EIBRESP2);
 * notes the record's fields under key. */
static void follow(const char *key, const char *node, const char *target, int field, int32_t want, int s,
                   const void *eib) {
    char k[48];
    int32_t resp2 = 0;
    int i;
    for (i = 0; i < s * 50; ++i) {
        int32_t got;
        resp2 = (int32_t)inquire(node, target, eib);
        got = field == 0 ? g_acq : field == 1 ? g_num : field == 2 ? g_code : resp2;
        if (got == want) break;
        usleep(20000);
    }
    snprintf(k, sizeof k, "%s.acq", key);
    utx_note(k, g_acq);
    snprintf(k, sizeof k, "%s.num", key);
    utx_note(k, g_num);
    snprintf(k, sizeof k, "%s.code", key);
    utx_note(k, g_code);
    snprintf(k, sizeof k, "%s.resp2", key);
    utx_note(k, resp2);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    fp_pool("plant.ps", "plant.pool");
    fp_target("plant.t1", "T1      ", "APPL1   ");
    fp_target("plant.t2", "T2      ", "APPL2   ");
    fp_node("plant.n1", "N1      ", 71, 0); /* being acquired */
    fp_node("plant.n2", "N2      ", 71, 1); /* to be released once acquired */
    fp_node("plant.n3", "N3      ", 71, 2); /* to be discarded */
    fp_connection("plant.c11", "N1      ", "T1      ", "P1      ", "APPL1   ", 70, 3); /* no one asked */
    fp_connection("plant.c12", "N1      ", "T2      ", "P1      ", "APPL2   ", 70, 0); /* waits for N1 */
    fp_connection("plant.c21", "N2      ", "T1      ", "P1      ", "APPL1   ", 70, 3);
    utx_note("add.c11", (long)ComLU_LU0AddConnection(NULL, "N1      ", "APPL1   ", 0, 0, 0, 0, 0));
    utx_note("add.c12", (long)ComLU_LU0AddConnection(NULL, "N1      ", "APPL2   ", 0, 0, 0, 0, 0));
    utx_note("add.c21", (long)ComLU_LU0AddConnection(NULL, "N2      ", "APPL1   ", 0, 0, 0, 0, 0));
    utx_note("acquire.n1", (long)ComLU_LU0AcquireNode(NULL, "N1      "));
    utx_note("acquire.n2", (long)ComLU_LU0AcquireNode(NULL, "N2      "));
    utx_note("acquire.n3", (long)ComLU_LU0AcquireNode(NULL, "N3      "));

    follow("n1", "N1", NULL, 0, 69, 10, eib);
    follow("c11", "N1", "T1", 0, 69, 10, eib);
    follow("c12", "N1", "T2", 2, 2049, 10, eib); /* refused: waits for its retry */
    {
        /* Asked again at once and refused again: the retry already scheduled is the only one. */
        PinCA_ArgBlock b = kova_block(KOVA_FN_FEPI_SET_CONNECTION, 1u << KOVA_BIT_FEPI_SET_CONNECTION_ACQSTATUS |
                                                                       1u << KOVA_BIT_FEPI_SET_CONNECTION_NODE |
                                                                       1u << KOVA_BIT_FEPI_SET_CONNECTION_TARGET);
        kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_SET_CONNECTION_ACQSTATUS], 69);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_SET_CONNECTION_NODE], "N1");
        kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_SET_CONNECTION_TARGET], "T2");
        fp_run(&b, "c12.again", eib);
        follow("c12.again", "N1", "T2", 0, 71, 10, eib);
    }
    follow("n2", "N2", NULL, 1, 1, 10, eib);
    follow("n2", "N2", NULL, 0, 70, 10, eib);
    follow("c21", "N2", "T1", 0, 70, 1, eib);
    follow("n3", "N3", NULL, 3, 117, 10, eib); /* gone */
    utx_note("phase1.done", 1);
    follow("retried", "N1", "T2", 0, 69, 45, eib);
    utx_note("fepl.done", 1);
}
