/* The shipped LINK and syncpoint benchmark's program (bench/bench_fslink.cpp), KOVATEST_ROUNDS rounds a
 * loop. LINKed with a COMMAREA (in either region): marks its first byte; one that begins "tsq" also rewrites
 * item 1 of the recoverable queue FSLQ. In B (transaction FSLB): writes FSLQ's item, then times its
 * rewrites' SYNCPOINTs alone ("bsync.ns", each loop's sum) and notes "bdone". In A (FSLA), once the test says
 * "go": times local LINKs of FSLK with 1024 bytes ("local.ns"), the same LINKs shipped to RGB ("shipped.ns"),
 * its own SYNCPOINTs with nothing changed ("async.ns") and SYNCPOINTs after a shipped LINK with "tsq"
 * ("shippedsync.ns", the SYNCPOINTs alone); each note is -1 when a command failed. */
#include "fsprograms.h"

#define AREA 1024

static uint32_t syncpoint(const void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, 1u << KOVA_BIT_NOHANDLE);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

static uint32_t linkTo(const void *eib, const char *sysid, char *area) {
    PinCA_ArgBlock b = kova_block(
        KOVA_FN_LINK, 1u << KOVA_BIT_LINK_PROGRAM | 1u << KOVA_BIT_NOHANDLE | 1u << KOVA_BIT_LINK_COMMAREA |
                          1u << KOVA_BIT_LINK_LENGTH | (sysid != NULL ? 1u << KOVA_BIT_LINK_SYSID : 0));
    kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_PROGRAM], "FSLK");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_LINK_COMMAREA], area);
    kova_slot_set16(b.ArgValues[KOVA_BIT_LINK_LENGTH], AREA);
    if (sysid != NULL) kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_SYSID], sysid);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* WRITEQ TS QUEUE(FSLQ) of 4 bytes, item 1 rewritten when rewrite: the response. */
static uint32_t writeItem(const void *eib, int rewrite) {
    int16_t item = 1;
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_WRITEQ_TS,
                   1u << KOVA_BIT_WRITEQ_TS_QUEUE | 1u << KOVA_BIT_WRITEQ_TS_FROM |
                       1u << KOVA_BIT_WRITEQ_TS_LENGTH | 1u << KOVA_BIT_NOHANDLE |
                       (rewrite ? 1u << KOVA_BIT_WRITEQ_TS_ITEM | 1u << KOVA_BIT_WRITEQ_TS_REWRITE : 0));
    kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITEQ_TS_QUEUE], "FSLQ");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TS_FROM], (void *)"ITEM");
    kova_slot_set16(b.ArgValues[KOVA_BIT_WRITEQ_TS_LENGTH], 4);
    if (rewrite) kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TS_ITEM], &item);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* Times n LINKs of FSLK (shipped to sysid unless NULL): the loop's nanoseconds, or -1. */
static long timeLinks(const void *eib, const char *sysid, long n) {
    char area[AREA];
    long i, started = fs_now_ns();
    memset(area, 'L', sizeof area);
    for (i = 0; i < n; ++i)
        if (linkTo(eib, sysid, area) != 0 || area[0] != 'M') return -1;
    return fs_now_ns() - started;
}

/* Times n SYNCPOINTs alone, each after a shipped LINK with "tsq" when shipped: the sum, or -1. */
static long timeSyncpoints(const void *eib, int shipped, long n) {
    char area[AREA];
    long i, sum = 0, started;
    for (i = 0; i < n; ++i) {
        memset(area, 0, sizeof area);
        memcpy(area, "tsq", 3);
        if (shipped && linkTo(eib, "RGB", area) != 0) return -1;
        started = fs_now_ns();
        if (syncpoint(eib) != 0) return -1;
        sum += fs_now_ns() - started;
    }
    return sum;
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    long i, n = fs_rounds("KOVATEST_ROUNDS"), sum = 0, started;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (len > 0) {
        if (memcmp(ca, "tsq", 3) == 0 && writeItem(eib, 1) != 0) return;
        *(char *)ca = 'M';
        return;
    }
    if (strncmp(tran, "FSLB", 4) == 0) {
        if (writeItem(eib, 0) != 0 || syncpoint(eib) != 0) sum = -1;
        for (i = 0; i < n && sum >= 0; ++i) {
            if (writeItem(eib, 1) != 0) sum = -1;
            started = fs_now_ns();
            if (sum >= 0 && syncpoint(eib) != 0) sum = -1;
            if (sum >= 0) sum += fs_now_ns() - started;
        }
        utx_note("bsync.ns", sum);
        utx_note("bdone", 1);
        return;
    }
    if (!utx_await("go", 600)) return;
    utx_note("local.ns", timeLinks(eib, NULL, n));
    utx_note("shipped.ns", timeLinks(eib, "RGB", n));
    utx_note("end.resp", (long)syncpoint(eib));
    utx_note("async.ns", timeSyncpoints(eib, 0, n));
    utx_note("shippedsync.ns", timeSyncpoints(eib, 1, n));
    utx_note("done", 1);
}
