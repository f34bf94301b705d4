/* A start-up program that installs resources through the commands: property sets at the edges of their
 * options, node and target lists with a bad or taken name, a pool of an unknown property set and pool P1 of
 * target T1 and nodes N1, N3; members that a pool refuses; DELETE POOL of a target not installed; DISCARD POOL
 * of a pool without connections and of one whose connections are acquired (twice), followed to its end. */
#include "fepiprog.h"

#include <string.h>
#include <unistd.h>

static PinCA_ArgBlock g_b;

static void begin(int16_t fn) {
    g_b = kova_block(fn, 0);
}
static void opt_name(uint32_t bit, const char *name) {
    g_b.OpMask |= 1u << bit;
    kova_slot_set_name(g_b.ArgValues[bit], name);
}
static void opt_long(uint32_t bit, int32_t value) {
    g_b.OpMask |= 1u << bit;
    kova_slot_set32(g_b.ArgValues[bit], (uint32_t)value);
}
static void opt_ptr(uint32_t bit, const void *p) {
    g_b.OpMask |= 1u << bit;
    kova_slot_set_ptr(g_b.ArgValues[bit], p);
}
static void run(const char *key, const void *eib) {
    fp_run(&g_b, key, eib);
}

/* INSTALL PROPERTYSET name with one integer option (bit -1: none). */
static void ps(const char *key, const char *name, int bit, int32_t value, const void *eib) {
    begin(KOVA_FN_FEPI_INSTALL_PROPERTYSET);
    opt_name(KOVA_BIT_FEPI_INSTALL_PROPERTYSET_PROPERTYSET, name);
    if (bit >= 0) opt_long((uint32_t)bit, value);
    run(key, eib);
}

static void pool(const char *key, const char *name, const char *psName, const char *targets, int nt,
                 const char *nodes, int nn, const void *eib) {
    begin(KOVA_FN_FEPI_INSTALL_POOL);
    opt_name(KOVA_BIT_FEPI_INSTALL_POOL_POOL, name);
    opt_name(KOVA_BIT_FEPI_INSTALL_POOL_PROPERTYSET, psName);
    if (nt > 0) {
        opt_ptr(KOVA_BIT_FEPI_INSTALL_POOL_TARGETLIST, targets);
        opt_long(KOVA_BIT_FEPI_INSTALL_POOL_TARGETNUM, nt);
    }
    if (nn > 0) {
        opt_ptr(KOVA_BIT_FEPI_INSTALL_POOL_NODELIST, nodes);
        opt_long(KOVA_BIT_FEPI_INSTALL_POOL_NODENUM, nn);
    }
    run(key, eib);
}

static void addPool(const char *key, const char *name, const char *targets, const char *nodes, const void *eib) {
    begin(KOVA_FN_FEPI_ADD_POOL);
    opt_name(KOVA_BIT_FEPI_ADD_POOL_POOL, name);
    if (targets != NULL) {
        opt_ptr(KOVA_BIT_FEPI_ADD_POOL_TARGETLIST, targets);
        opt_long(KOVA_BIT_FEPI_ADD_POOL_TARGETNUM, 1);
    }
    if (nodes != NULL) {
        opt_ptr(KOVA_BIT_FEPI_ADD_POOL_NODELIST, nodes);
        opt_long(KOVA_BIT_FEPI_ADD_POOL_NODENUM, 1);
    }
    run(key, eib);
}

static void discardPool(const char *key, const char *name, const void *eib) {
    begin(KOVA_FN_FEPI_DISCARD_POOL);
    opt_name(KOVA_BIT_FEPI_DISCARD_POOL_POOL, name);
    run(key, eib);
}

/* INQUIRE POOL name INSTLSTATUS under key; the status noted under "<key>.instl". */
static void inquirePool(const char *key, const char *name, const void *eib) {
    static int32_t instl;
    char k[48];
    instl = 0;
    begin(KOVA_FN_FEPI_INQUIRE_POOL);
    opt_name(KOVA_BIT_FEPI_INQUIRE_POOL_POOL, name);
    opt_ptr(KOVA_BIT_FEPI_INQUIRE_POOL_INSTLSTATUS, &instl);
    run(key, eib);
    snprintf(k, sizeof k, "%s.instl", key);
    utx_note(k, instl);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static int32_t format, acq, num, state;
    static const char nodes3[] = "N1      " " N2     " "N3      ", badNode[] = " N2     ";
    static const char targets[] = "T1      T2      ", appls[] = "APPL1   APPL2   ";
    static const char t3[] = "T3      ", appl1[] = "APPL1   ", t1[] = "T1      ", appl9[] = "APPL9   ";
    static const char p1Nodes[] = "N1      N3      ", t2[] = "T2      ", n1[] = "N1      ", t9[] = "T9      ";
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);

    /* Property sets. */
    ps("ps.maxf127", "PSA", KOVA_BIT_FEPI_INSTALL_PROPERTYSET_MAXFLENGTH, 127, eib);
    ps("ps.maxf1048577", "PSA", KOVA_BIT_FEPI_INSTALL_PROPERTYSET_MAXFLENGTH, 1048577, eib);
    ps("ps.maxf128", "PSA", KOVA_BIT_FEPI_INSTALL_PROPERTYSET_MAXFLENGTH, 128, eib);
    ps("ps.maxf1048576", "PSB", KOVA_BIT_FEPI_INSTALL_PROPERTYSET_MAXFLENGTH, 1048576, eib);
    ps("ps.fjnum1", "PSC", KOVA_BIT_FEPI_INSTALL_PROPERTYSET_FJOURNALNUM, 1, eib);
    ps("ps.fjnum100", "PSC", KOVA_BIT_FEPI_INSTALL_PROPERTYSET_FJOURNALNUM, 100, eib);
    ps("ps.again", "PSA", -1, 0, eib); /* exists: 170 */
    begin(KOVA_FN_FEPI_INSTALL_PROPERTYSET);
    opt_name(KOVA_BIT_FEPI_INSTALL_PROPERTYSET_PROPERTYSET, "PSF");
    opt_long(KOVA_BIT_FEPI_INSTALL_PROPERTYSET_DEVICE, 541);
    opt_long(KOVA_BIT_FEPI_INSTALL_PROPERTYSET_FORMAT, 542);
    run("ps.format", eib);
    begin(KOVA_FN_FEPI_INQUIRE_PROPERTYSET);
    opt_name(KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_PROPERTYSET, "PSF");
    opt_ptr(KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_FORMAT, &format);
    run("ps.inquire", eib);
    utx_note("ps.format.value", format);
    begin(KOVA_FN_FEPI_INSTALL_PROPERTYSET);
    opt_name(KOVA_BIT_FEPI_INSTALL_PROPERTYSET_PROPERTYSET, "PSS");
    opt_long(KOVA_BIT_FEPI_INSTALL_PROPERTYSET_DEVICE, 533);
    opt_name(KOVA_BIT_FEPI_INSTALL_PROPERTYSET_STSN, "STSN");
    run("ps.stsn", eib);
    ps("ps.ps1", "PS1", -1, 0, eib);
    begin(KOVA_FN_FEPI_CONVERSE_FORMATTED);
    run("converse.formatted", eib);

    /* Node and target lists. */
    begin(KOVA_FN_FEPI_INSTALL_NODELIST);
    opt_ptr(KOVA_BIT_FEPI_INSTALL_NODELIST_NODELIST, nodes3);
    opt_long(KOVA_BIT_FEPI_INSTALL_NODELIST_NODENUM, 3);
    run("nodes.three", eib);
    begin(KOVA_FN_FEPI_INSTALL_NODELIST);
    opt_ptr(KOVA_BIT_FEPI_INSTALL_NODELIST_NODELIST, badNode);
    opt_long(KOVA_BIT_FEPI_INSTALL_NODELIST_NODENUM, 1);
    run("nodes.bad", eib);
    begin(KOVA_FN_FEPI_INSTALL_NODELIST); /* a count without its list */
    opt_long(KOVA_BIT_FEPI_INSTALL_NODELIST_NODENUM, 2);
    run("nodes.nolist", eib);
    begin(KOVA_FN_FEPI_INSTALL_TARGETLIST); /* targets without their APPL names */
    opt_ptr(KOVA_BIT_FEPI_INSTALL_TARGETLIST_TARGETLIST, t9);
    opt_long(KOVA_BIT_FEPI_INSTALL_TARGETLIST_TARGETNUM, 1);
    run("targets.noappl", eib);
    begin(KOVA_FN_FEPI_INSTALL_TARGETLIST);
    opt_ptr(KOVA_BIT_FEPI_INSTALL_TARGETLIST_TARGETLIST, targets);
    opt_ptr(KOVA_BIT_FEPI_INSTALL_TARGETLIST_APPLLIST, appls);
    opt_long(KOVA_BIT_FEPI_INSTALL_TARGETLIST_TARGETNUM, 2);
    run("targets.two", eib);
    begin(KOVA_FN_FEPI_INSTALL_TARGETLIST);
    opt_ptr(KOVA_BIT_FEPI_INSTALL_TARGETLIST_TARGETLIST, t3);
    opt_ptr(KOVA_BIT_FEPI_INSTALL_TARGETLIST_APPLLIST, appl1);
    opt_long(KOVA_BIT_FEPI_INSTALL_TARGETLIST_TARGETNUM, 1);
    run("targets.applused", eib);
    begin(KOVA_FN_FEPI_INSTALL_TARGETLIST);
    opt_ptr(KOVA_BIT_FEPI_INSTALL_TARGETLIST_TARGETLIST, t1);
    opt_ptr(KOVA_BIT_FEPI_INSTALL_TARGETLIST_APPLLIST, appl9);
    opt_long(KOVA_BIT_FEPI_INSTALL_TARGETLIST_TARGETNUM, 1);
    run("targets.again", eib);

    /* Pools and their members. */
    pool("pool.unknownps", "P9", "PSX", t1, 1, p1Nodes, 2, eib);
    inquirePool("pool.p9", "P9", eib);
    pool("pool.p1", "P1", "PS1", t1, 1, p1Nodes, 2, eib);
    for (i = 0; i < 500; ++i) {
        begin(KOVA_FN_FEPI_INQUIRE_CONNECTION);
        opt_name(KOVA_BIT_FEPI_INQUIRE_CONNECTION_NODE, "N3");
        opt_name(KOVA_BIT_FEPI_INQUIRE_CONNECTION_TARGET, "T1");
        opt_ptr(KOVA_BIT_FEPI_INQUIRE_CONNECTION_ACQSTATUS, &acq);
        opt_ptr(KOVA_BIT_FEPI_INQUIRE_CONNECTION_ACQNUM, &num);
        opt_ptr(KOVA_BIT_FEPI_INQUIRE_CONNECTION_STATE, &state);
        run("conn.n3", eib);
        if (acq == 69) break;
        usleep(20000);
    }
    utx_note("conn.n3.acq", acq);
    utx_note("conn.n3.num", num);
    utx_note("conn.n3.state", state);
    addPool("add.secondtarget", "P1", t2, NULL, eib);
    addPool("add.sametarget", "P1", t1, NULL, eib);
    pool("pool.p2", "P2", "PS1", NULL, 0, NULL, 0, eib);
    addPool("add.otherpool", "P2", NULL, n1, eib);
    addPool("add.samenode", "P1", NULL, n1, eib);
    begin(KOVA_FN_FEPI_DELETE_POOL);
    opt_name(KOVA_BIT_FEPI_DELETE_POOL_POOL, "P2");
    opt_ptr(KOVA_BIT_FEPI_DELETE_POOL_TARGETLIST, t9);
    opt_long(KOVA_BIT_FEPI_DELETE_POOL_TARGETNUM, 1);
    run("delete.notinstalled", eib);

    /* Discards. */
    discardPool("discard.p2", "P2", eib);
    inquirePool("gone.p2", "P2", eib);
    discardPool("discard.p1", "P1", eib);
    inquirePool("pending.p1", "P1", eib);
    discardPool("discard.p1.again", "P1", eib);
    for (i = 0; i < 500; ++i) {
        inquirePool("gone.p1", "P1", eib);
        if (kova_eib_word(eib, KOVA_EIB_RESP2) == 115) break;
        usleep(20000);
    }
    utx_note("fepn.done", 1);
}
