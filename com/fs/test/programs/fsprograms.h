/* What the two regions' test programs share: statistics items, each list of items of four words (id,
 * label, keep, value), a connection's at the offset KOVATEST_STATS_AT of its definition and the region's
 * own intersystem list at KOVATEST_REGION_STATS_AT of the region control area; and a TS queue's first item
 * written or read. */
#pragma once

#include "kovanotes.h"

extern uint32_t RegCO_GetPtrRun(const char *key, void **entry, int32_t mode);
extern uint32_t RegCO_DeltaIEntry(void *entry, void *status, int32_t mode);
extern void *ConCO_RCAptr;

/* The benchmarks' loop count from environment variable name, 2000 when it is not set. */
static inline long fs_rounds(const char *name) {
    const char *n = getenv(name);
    return n != NULL ? atol(n) : 2000;
}

static inline long fs_now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long)t.tv_sec * 1000000000L + t.tv_nsec;
}

/* The value of item id among the 33 at base, or -1. */
static inline long fs_item(const void *base, uint32_t id) {
    long value = -1;
    int i;
    for (i = 0; i < 33; ++i) {
        const uint32_t *item = (const uint32_t *)base + 4 * i;
        if (item[0] == id) value = (long)item[3];
    }
    return value;
}

/* Item id of connection key's statistics, or -1. */
static inline long fs_connection_stat(const char *key, uint32_t id) {
    const char *at = getenv("KOVATEST_STATS_AT");
    void *entry = 0;
    long value;
    if (at == 0 || RegCO_GetPtrRun(key, &entry, 1) != 0) return -1;
    value = fs_item((const char *)entry + atoi(at), id);
    RegCO_DeltaIEntry(entry, 0, 2);
    return value;
}

/* Item id of the region's intersystem statistics, or -1. */
static inline long fs_region_stat(uint32_t id) {
    const char *at = getenv("KOVATEST_REGION_STATS_AT");
    return at == 0 || ConCO_RCAptr == 0 ? -1 : fs_item((const char *)ConCO_RCAptr + atoi(at), id);
}

/* WRITEQ TS QUEUE(queue) FROM the 4 bytes of data: the response. */
static inline uint32_t fs_write_item(const char *queue, const char *data, const void *eib) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_WRITEQ_TS, 1u << KOVA_BIT_WRITEQ_TS_QUEUE | 1u << KOVA_BIT_WRITEQ_TS_FROM |
                                          1u << KOVA_BIT_WRITEQ_TS_LENGTH | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITEQ_TS_QUEUE], queue);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TS_FROM], data);
    kova_slot_set16(b.ArgValues[KOVA_BIT_WRITEQ_TS_LENGTH], 4);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* READQ TS QUEUE(queue) ITEM(1): the response. */
static inline uint32_t fs_read_item(const char *queue, const void *eib) {
    char into[16];
    int16_t length = (int16_t)sizeof into;
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_READQ_TS, 1u << KOVA_BIT_READQ_TS_QUEUE | 1u << KOVA_BIT_READQ_TS_INTO |
                                         1u << KOVA_BIT_READQ_TS_LENGTH | 1u << KOVA_BIT_READQ_TS_ITEM |
                                         1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_READQ_TS_QUEUE], queue);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_LENGTH], &length);
    kova_slot_set16(b.ArgValues[KOVA_BIT_READQ_TS_ITEM], 1);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* LINK PROGRAM(PROG2) SYSID(sysid) COMMAREA(area) LENGTH(length) DATALENGTH(shipped), with the option bits
 * extra (and TRANSID(tran) when tran is given): the response. */
static inline uint32_t fs_link_prog2_sized(const void *eib, const char *sysid, uint8_t *area, int16_t length,
                                           int16_t shipped, uint32_t extra, const char *tran) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_LINK, 1u << KOVA_BIT_LINK_PROGRAM | 1u << KOVA_BIT_NOHANDLE |
                                     1u << KOVA_BIT_LINK_COMMAREA | 1u << KOVA_BIT_LINK_LENGTH |
                                     1u << KOVA_BIT_LINK_DATALENGTH | 1u << KOVA_BIT_LINK_SYSID | extra);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_PROGRAM], "PROG2");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_LINK_COMMAREA], area);
    kova_slot_set16(b.ArgValues[KOVA_BIT_LINK_LENGTH], length);
    kova_slot_set16(b.ArgValues[KOVA_BIT_LINK_DATALENGTH], shipped);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_SYSID], sysid);
    if (tran != 0) kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_TRANSID], tran);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* The same with LENGTH(100) DATALENGTH(10). */
static inline uint32_t fs_link_prog2(const void *eib, const char *sysid, uint8_t *area, uint32_t extra,
                                     const char *tran) {
    return fs_link_prog2_sized(eib, sysid, area, 100, 10, extra, tran);
}
