/* What the interface tests' programs share: a command with NOHANDLE, its EIBRESP and EIBRESP2 noted under
 * "<key>.resp" and "<key>.resp2", and the INQUIRE commands' option bits by kind. */
#ifndef FEPIPROG_H
#define FEPIPROG_H

#include "kovanotes.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static inline void fp_run(PinCA_ArgBlock *b, const char *key, const void *eib) {
    char k[64];
    b->OpMask |= 1u << KOVA_BIT_NOHANDLE;
    kova_api_exec_c(b);
    snprintf(k, sizeof k, "%s.resp2", key);
    utx_note(k, (long)kova_eib_word(eib, KOVA_EIB_RESP2));
    snprintf(k, sizeof k, "%s.resp", key);
    utx_note(k, (long)utx_resp(eib));
}

/* One INQUIRE command: its function code and the bits of START, NEXT (NEXTNODE), END and its name. */
struct fp_kind {
    const char *name;
    int16_t fn;
    uint32_t start, next, end, nameBit;
};
static const struct fp_kind FP_KINDS[] = {
    {"connection", KOVA_FN_FEPI_INQUIRE_CONNECTION, KOVA_BIT_FEPI_INQUIRE_CONNECTION_START,
     KOVA_BIT_FEPI_INQUIRE_CONNECTION_NEXTNODE, KOVA_BIT_FEPI_INQUIRE_CONNECTION_END,
     KOVA_BIT_FEPI_INQUIRE_CONNECTION_NODE},
    {"node", KOVA_FN_FEPI_INQUIRE_NODE, KOVA_BIT_FEPI_INQUIRE_NODE_START, KOVA_BIT_FEPI_INQUIRE_NODE_NEXT,
     KOVA_BIT_FEPI_INQUIRE_NODE_END, KOVA_BIT_FEPI_INQUIRE_NODE_NODE},
    {"pool", KOVA_FN_FEPI_INQUIRE_POOL, KOVA_BIT_FEPI_INQUIRE_POOL_START, KOVA_BIT_FEPI_INQUIRE_POOL_NEXT,
     KOVA_BIT_FEPI_INQUIRE_POOL_END, KOVA_BIT_FEPI_INQUIRE_POOL_POOL},
    {"propertyset", KOVA_FN_FEPI_INQUIRE_PROPERTYSET, KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_START,
     KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_NEXT, KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_END,
     KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_PROPERTYSET},
    {"target", KOVA_FN_FEPI_INQUIRE_TARGET, KOVA_BIT_FEPI_INQUIRE_TARGET_START,
     KOVA_BIT_FEPI_INQUIRE_TARGET_NEXT, KOVA_BIT_FEPI_INQUIRE_TARGET_END,
     KOVA_BIT_FEPI_INQUIRE_TARGET_TARGET},
};
enum { FP_KIND_COUNT = sizeof FP_KINDS / sizeof FP_KINDS[0] };

/* The browse step (a bit of the kind) noted under "<kind>.<step>"; NEXT hands an area for the name. */
static inline void fp_browse(const struct fp_kind *k, uint32_t bit, const char *step, const void *eib) {
    static char name[16];
    char key[48];
    PinCA_ArgBlock b = kova_block(k->fn, 1u << bit);
    if (bit == k->next) {
        b.OpMask |= 1u << k->nameBit;
        kova_slot_set_ptr(b.ArgValues[k->nameBit], name);
    }
    snprintf(key, sizeof key, "%s.%s", k->name, step);
    fp_run(&b, key, eib);
}

extern uint32_t ComLU_FaaTmnPutRecord(uint32_t tableId, const void *record, uint32_t recordLen);
enum { T_PROPERTYSET = 0, T_POOL = 1, T_NODE = 2, T_TARGET = 3, T_CONNECTION = 4 };

static inline void put32(uint8_t *r, unsigned at, int32_t v) {
    memcpy(r + at, &v, 4);
}

/* Stores a record through the table engine, as an install does; the engine's code noted under key. */
static inline void store(const char *key, uint32_t table, const void *record, uint32_t length) {
    utx_note(key, (long)ComLU_FaaTmnPutRecord(table, record, length));
}

/* Property set PS1 (device 541, format 1, MaxFLength 4096, no session transactions) and pool P1 of it, in
 * service, without members. */
static inline void fp_pool(const char *psKey, const char *poolKey) {
    uint8_t ps[68], pool[160];
    memset(ps, 0, sizeof ps);
    memcpy(ps, "PS1     ", 8);
    memcpy(ps + 8, "                ", 16); /* no session, unsolicited-data or STSN transactions */
    put32(ps, 28, 541);                     /* Device */
    memcpy(ps + 32, "    ", 4);             /* no exception queue */
    memcpy(ps + 40, "        ", 8);
    put32(ps, 48, 1);    /* Format: data stream */
    put32(ps, 56, 4096); /* MaxFLength */
    store(psKey, T_PROPERTYSET, ps, sizeof ps);
    memset(pool, 0, sizeof pool);
    memcpy(pool, "P1      ", 8);
    put32(pool, 8, 73); /* in service */
    put32(pool, 12, 3); /* nothing pending */
    memcpy(pool + 16, ps, sizeof ps);
    store(poolKey, T_POOL, pool, sizeof pool);
}

/* A target record of APPL appl, in service. */
static inline void fp_target(const char *key, const char *name, const char *appl) {
    uint8_t target[88];
    memset(target, 0, sizeof target);
    memcpy(target, name, 8);
    memcpy(target + 8, appl, 8);
    put32(target, 16, 73);
    put32(target, 20, 3);
    store(key, T_TARGET, target, sizeof target);
}

/* A node record: its name, service status 73, acquire status and what is pending. */
static inline void fp_node(const char *key, const char *name, int32_t acq, int32_t required) {
    uint8_t node[100];
    memset(node, 0, sizeof node);
    memcpy(node, name, 8);
    put32(node, 8, 73);
    put32(node, 12, acq);
    put32(node, 16, required);
    store(key, T_NODE, node, sizeof node);
}

/* A connection record of node to target (APPL appl) in pool, in service, without a conversation. */
static inline void fp_connection(const char *key, const char *node, const char *target, const char *pool,
                                 const char *appl, int32_t acq, int32_t required) {
    uint8_t conn[156];
    memset(conn, 0, sizeof conn);
    memcpy(conn, node, 8);
    memcpy(conn + 8, target, 8);
    memcpy(conn + 16, pool, 8);
    memcpy(conn + 24, "        ", 8); /* no conversation id */
    memcpy(conn + 32, appl, 8);
    put32(conn, 40, -1); /* no task */
    put32(conn, 44, 73);
    put32(conn, 48, acq);
    put32(conn, 52, required);
    put32(conn, 56, 556); /* no conversation */
    memcpy(conn + 148, "        ", 8);
    store(key, T_CONNECTION, conn, sizeof conn);
}

/* The value of note key ("" when none): what another program noted. */
static inline void fp_read_note(const char *key, char *value, size_t size) {
    const char *path = getenv("KOVATEST_NOTES");
    char line[256];
    size_t n = strlen(key);
    FILE *f = path != NULL ? fopen(path, "r") : NULL;
    value[0] = 0;
    while (f != NULL && fgets(line, sizeof line, f) != NULL)
        if (strncmp(line, key, n) == 0 && line[n] == '=') {
            size_t m = strcspn(line + n + 1, "\n");
            if (m >= size) m = size - 1;
            memcpy(value, line + n + 1, m);
            value[m] = 0;
        }
    if (f != NULL) fclose(f);
}

/* A conversation command on convid: its function, the CONVID bit, the further option bits. */
static inline PinCA_ArgBlock fp_conv(int16_t fn, uint32_t convBit, const char *convid, uint32_t mask) {
    PinCA_ArgBlock b = kova_block(fn, mask | 1u << convBit);
    memcpy(b.ArgValues[convBit], convid, 8);
    return b;
}

/* INQUIRE CONNECTION of node and target: the receiver of option bit (-99 when not answered). */
static inline int32_t fp_conn_value_of(const char *node, const char *target, uint32_t bit) {
    int32_t value = -99;
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_FEPI_INQUIRE_CONNECTION, 1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_NODE |
                                                        1u << KOVA_BIT_FEPI_INQUIRE_CONNECTION_TARGET |
                                                        1u << bit | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_NODE], node);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INQUIRE_CONNECTION_TARGET], target);
    kova_slot_set_ptr(b.ArgValues[bit], &value);
    kova_api_exec_c(&b);
    return value;
}
static inline int32_t fp_conn_value(const char *node, uint32_t bit) {
    return fp_conn_value_of(node, "T1", bit);
}
static inline void fp_conn_word(const char *node, uint32_t bit, const char *key) {
    utx_note(key, (long)fp_conn_value(node, bit));
}
static inline int32_t fp_state(const char *node) {
    return fp_conn_value(node, KOVA_BIT_FEPI_INQUIRE_CONNECTION_STATE);
}

/* The conversation tests' resources: property sets PS1 (MaxFLength 4096, contention won) and PS2
 * (contention lost), target T1 of APPL1, nodes N1 and N2, pool P1 of PS1 with T1, N1 and N2, pool P2 of PS2
 * without members; and the commands they issue. */
static inline void fp_names(PinCA_ArgBlock *b, uint32_t listBit, uint32_t numBit, const char *list, int n) {
    b->OpMask |= 1u << listBit | 1u << numBit;
    kova_slot_set_ptr(b->ArgValues[listBit], list);
    kova_slot_set32(b->ArgValues[numBit], (uint32_t)n);
}

static inline void fp_install(const void *eib) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_FEPI_INSTALL_PROPERTYSET, 1u << KOVA_BIT_FEPI_INSTALL_PROPERTYSET_PROPERTYSET |
                                                         1u << KOVA_BIT_FEPI_INSTALL_PROPERTYSET_MAXFLENGTH |
                                                         1u << KOVA_BIT_FEPI_INSTALL_PROPERTYSET_CONTENTION);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INSTALL_PROPERTYSET_PROPERTYSET], "PS1");
    kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_INSTALL_PROPERTYSET_MAXFLENGTH], 4096);
    kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_INSTALL_PROPERTYSET_CONTENTION],
                    545); /* wins: temporary conversations */
    fp_run(&b, "install.ps1", eib);
    b = kova_block(KOVA_FN_FEPI_INSTALL_PROPERTYSET, 1u << KOVA_BIT_FEPI_INSTALL_PROPERTYSET_PROPERTYSET |
                                                         1u << KOVA_BIT_FEPI_INSTALL_PROPERTYSET_CONTENTION);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INSTALL_PROPERTYSET_PROPERTYSET], "PS2");
    kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_INSTALL_PROPERTYSET_CONTENTION], 544);
    fp_run(&b, "install.ps2", eib);
    b = kova_block(KOVA_FN_FEPI_INSTALL_TARGETLIST, 1u << KOVA_BIT_FEPI_INSTALL_TARGETLIST_APPLLIST);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_INSTALL_TARGETLIST_APPLLIST], "APPL1   ");
    fp_names(&b, KOVA_BIT_FEPI_INSTALL_TARGETLIST_TARGETLIST, KOVA_BIT_FEPI_INSTALL_TARGETLIST_TARGETNUM,
             "T1      ", 1);
    fp_run(&b, "install.t1", eib);
    b = kova_block(KOVA_FN_FEPI_INSTALL_NODELIST, 0);
    fp_names(&b, KOVA_BIT_FEPI_INSTALL_NODELIST_NODELIST, KOVA_BIT_FEPI_INSTALL_NODELIST_NODENUM,
             "N1      N2      ", 2);
    fp_run(&b, "install.nodes", eib);
    b = kova_block(KOVA_FN_FEPI_INSTALL_POOL,
                   1u << KOVA_BIT_FEPI_INSTALL_POOL_POOL | 1u << KOVA_BIT_FEPI_INSTALL_POOL_PROPERTYSET);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INSTALL_POOL_POOL], "P1");
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INSTALL_POOL_PROPERTYSET], "PS1");
    fp_names(&b, KOVA_BIT_FEPI_INSTALL_POOL_TARGETLIST, KOVA_BIT_FEPI_INSTALL_POOL_TARGETNUM, "T1      ", 1);
    fp_names(&b, KOVA_BIT_FEPI_INSTALL_POOL_NODELIST, KOVA_BIT_FEPI_INSTALL_POOL_NODENUM, "N1      N2      ",
             2);
    fp_run(&b, "install.p1", eib);
    b = kova_block(KOVA_FN_FEPI_INSTALL_POOL,
                   1u << KOVA_BIT_FEPI_INSTALL_POOL_POOL | 1u << KOVA_BIT_FEPI_INSTALL_POOL_PROPERTYSET);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INSTALL_POOL_POOL], "P2");
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INSTALL_POOL_PROPERTYSET], "PS2");
    fp_run(&b, "install.p2", eib);
}

/* Property set name with the transactions given (NULL: none), device and format by default. */
static inline void fp_install_ps(const char *key, const char *name, const char *begs, const char *ends,
                                 const char *unsl, const char *stsn, const void *eib) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_FEPI_INSTALL_PROPERTYSET, 1u << KOVA_BIT_FEPI_INSTALL_PROPERTYSET_PROPERTYSET);
    const char *names[4] = {begs, ends, unsl, stsn};
    const uint32_t bits[4] = {
        KOVA_BIT_FEPI_INSTALL_PROPERTYSET_BEGINSESSION, KOVA_BIT_FEPI_INSTALL_PROPERTYSET_ENDSESSION,
        KOVA_BIT_FEPI_INSTALL_PROPERTYSET_UNSOLDATA, KOVA_BIT_FEPI_INSTALL_PROPERTYSET_STSN};
    int i;
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INSTALL_PROPERTYSET_PROPERTYSET], name);
    for (i = 0; i < 4; ++i)
        if (names[i] != NULL) {
            b.OpMask |= 1u << bits[i];
            kova_slot_set_name(b.ArgValues[bits[i]], names[i]);
        }
    fp_run(&b, key, eib);
}

/* Targets (8-character names and APPLs, n of them) and nodes. */
static inline void fp_install_targets(const char *key, const char *targets, const char *appls, int n,
                                      const void *eib) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_FEPI_INSTALL_TARGETLIST, 1u << KOVA_BIT_FEPI_INSTALL_TARGETLIST_APPLLIST);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_INSTALL_TARGETLIST_APPLLIST], appls);
    fp_names(&b, KOVA_BIT_FEPI_INSTALL_TARGETLIST_TARGETLIST, KOVA_BIT_FEPI_INSTALL_TARGETLIST_TARGETNUM,
             targets, n);
    fp_run(&b, key, eib);
}
static inline void fp_install_nodes(const char *key, const char *nodes, int n, const void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_FEPI_INSTALL_NODELIST, 0);
    fp_names(&b, KOVA_BIT_FEPI_INSTALL_NODELIST_NODELIST, KOVA_BIT_FEPI_INSTALL_NODELIST_NODENUM, nodes, n);
    fp_run(&b, key, eib);
}

/* Pool name of property set ps with the targets and nodes given (8-character names). */
static inline void fp_install_pool(const char *key, const char *name, const char *ps, const char *targets,
                                   int targetNum, const char *nodes, int nodeNum, const void *eib) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_FEPI_INSTALL_POOL,
                   1u << KOVA_BIT_FEPI_INSTALL_POOL_POOL | 1u << KOVA_BIT_FEPI_INSTALL_POOL_PROPERTYSET);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INSTALL_POOL_POOL], name);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_FEPI_INSTALL_POOL_PROPERTYSET], ps);
    fp_names(&b, KOVA_BIT_FEPI_INSTALL_POOL_TARGETLIST, KOVA_BIT_FEPI_INSTALL_POOL_TARGETNUM, targets,
             targetNum);
    fp_names(&b, KOVA_BIT_FEPI_INSTALL_POOL_NODELIST, KOVA_BIT_FEPI_INSTALL_POOL_NODENUM, nodes, nodeNum);
    fp_run(&b, key, eib);
}

/* START TRANSID(tranid). */
static inline void fp_start(const char *key, const char *tranid, const void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], tranid);
    fp_run(&b, key, eib);
}

/* ALLOCATE PASSCONVID(convid). */
static inline void fp_take(const char *key, const char *convid, const void *eib) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_FEPI_ALLOCATE_PASSCONVID, 1u << KOVA_BIT_FEPI_ALLOCATE_PASSCONVID_PASSCONVID);
    memcpy(b.ArgValues[KOVA_BIT_FEPI_ALLOCATE_PASSCONVID_PASSCONVID], convid, 8);
    fp_run(&b, key, eib);
}

/* Waits up to 30 s until the connection of node to target is in state: 1 when it is. */
static inline int fp_await_state_of(const char *node, const char *target, int32_t state) {
    int i;
    for (i = 0; i < 1500 && fp_conn_value_of(node, target, KOVA_BIT_FEPI_INQUIRE_CONNECTION_STATE) != state;
         ++i)
        usleep(20000);
    return fp_conn_value_of(node, target, KOVA_BIT_FEPI_INQUIRE_CONNECTION_STATE) == state;
}

/* INQUIRE CONNECTION's acquire status of node to T1. */

/* INQUIRE POOL(P1) WAITCONVNUM (-1 when not answered). */
static inline long fp_waiting(void) {
    int32_t n = -1;
    PinCA_ArgBlock q = kova_block(KOVA_FN_FEPI_INQUIRE_POOL,
                                  1u << KOVA_BIT_FEPI_INQUIRE_POOL_POOL |
                                      1u << KOVA_BIT_FEPI_INQUIRE_POOL_WAITCONVNUM | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(q.ArgValues[KOVA_BIT_FEPI_INQUIRE_POOL_POOL], "P1");
    kova_slot_set_ptr(q.ArgValues[KOVA_BIT_FEPI_INQUIRE_POOL_WAITCONVNUM], &n);
    kova_api_exec_c(&q);
    return n;
}
/* Waits up to 30 s until want tasks wait on P1: how many do. */
static inline long fp_await_waiting(long want) {
    int i;
    for (i = 0; i < 1500 && fp_waiting() != want; ++i)
        usleep(20000);
    return fp_waiting();
}

/* Waits up to 30 s until the connection of node to target is acquired: 1 when it is. */
static inline int fp_await_acquired_of(const char *node, const char *target) {
    int i;
    for (i = 0; i < 1500 && fp_conn_value_of(node, target, KOVA_BIT_FEPI_INQUIRE_CONNECTION_ACQSTATUS) != 69;
         ++i)
        usleep(20000);
    return fp_conn_value_of(node, target, KOVA_BIT_FEPI_INQUIRE_CONNECTION_ACQSTATUS) == 69;
}
static inline int fp_await_acquired(const char *node) {
    return fp_await_acquired_of(node, "T1");
}

/* ALLOCATE POOL(pool) with TARGET when target is not null and TIMEOUT when timeout is not negative. */
static inline void fp_allocate(const char *key, const char *pool, const char *target, long timeout,
                               char *convid, const void *eib) {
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

static inline void fp_send(const char *key, const char *convid, long length, const void *eib) {
    static char data[5000];
    PinCA_ArgBlock b =
        fp_conv(KOVA_FN_FEPI_SEND_DATASTREAM, KOVA_BIT_FEPI_SEND_DATASTREAM_CONVID, convid,
                1u << KOVA_BIT_FEPI_SEND_DATASTREAM_FROM | 1u << KOVA_BIT_FEPI_SEND_DATASTREAM_FLENGTH);
    memset(data, 'S', sizeof data);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FEPI_SEND_DATASTREAM_FROM], data);
    kova_slot_set32(b.ArgValues[KOVA_BIT_FEPI_SEND_DATASTREAM_FLENGTH], (uint32_t)length);
    fp_run(&b, key, eib);
}

static inline void fp_free(const char *key, const char *convid, uint32_t flags, const void *eib) {
    PinCA_ArgBlock b = fp_conv(KOVA_FN_FEPI_FREE, KOVA_BIT_FEPI_FREE_CONVID, convid, flags);
    fp_run(&b, key, eib);
}

/* The task number of the EIB's EIBTASKN. */
static inline long fp_task_number(const void *eib) {
    return utx_task_number(eib);
}

/* SET TASK(the number noted under taskKey) PURGETYPE(purgeType): 236 PURGE, 237 FORCEPURGE. */
static inline void fp_purge(const char *key, const char *taskKey, uint64_t purgeType, const void *eib) {
    char task[16];
    PinCA_ArgBlock b = kova_block(KOVA_FN_SET_TASK, 0);
    fp_read_note(taskKey, task, sizeof task);
    b.ArgTypes[b.ArgCount] = KOVA_OP_TASK;
    kova_slot_set64(b.ArgValues[b.ArgCount++], (uint64_t)atol(task));
    b.ArgTypes[b.ArgCount] = KOVA_OP_PURGETYPE;
    kova_slot_set64(b.ArgValues[b.ArgCount++], purgeType);
    fp_run(&b, key, eib);
}

#endif
