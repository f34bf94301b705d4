/* The shipped LINK and syncpoint benchmark's program (bench/bench_fslink.cpp), KOVATEST_ROUNDS rounds a
 * loop. LINKed with a COMMAREA (in either region): marks its first byte; one that begins "tsq" also rewrites
 * item 1 of the recoverable queue FSLQ, one that begins "rt" is filled whole (a reply of all its length),
 * one that begins "at" gets the clock at the program's start in its bytes 8 to 15. Started as FSLS with the
 * start data (clock, round): notes "sched.<round>", the nanoseconds from the START to its RETRIEVE's end.
 * In B (transaction FSLB): writes FSLQ's item, then times its rewrites' SYNCPOINTs alone ("bsync.ns", each
 * loop's sum) and notes "bdone". In A (FSLA), once the test says "go": times local LINKs of FSLK with 1024
 * bytes ("local.ns"), the same LINKs shipped to RGB ("shipped.ns"), LINKs to RGB that send 200 bytes of a
 * 300-byte COMMAREA and have all 300 back ("roundtrip.ns"); a tenth as many LINKs to RGB with "at", each in
 * a unit of work of its own and so a mirror attached afresh, summing the times from before the LINK to B's
 * program start ("attach.ns"), and the same number of STARTs of FSLS, each awaited ("sched.<round>"); its
 * own SYNCPOINTs with nothing changed ("async.ns") and SYNCPOINTs after a shipped LINK with "tsq"
 * ("shippedsync.ns", the SYNCPOINTs alone); each note is -1 when a command failed. With KOVATEST_COUNT set
 * (the counted row, whose processes run under callgrind) the loops of "bsync", "local", "shipped", "async" and
 * "shippedsync" each run a few rounds first, then note "ready.<loop>" and wait for "zeroed.<loop>", so that
 * the counting starts with every road and cache warm. */
#include "fsprograms.h"

#define AREA 1024

static uint32_t syncpoint(const void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, 1u << KOVA_BIT_NOHANDLE);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* LINK to FSLK with length bytes of area, sending data of them (all when 0). */
static uint32_t linkSome(const void *eib, const char *sysid, char *area, int16_t length, int16_t data) {
    PinCA_ArgBlock b = kova_block(
        KOVA_FN_LINK, 1u << KOVA_BIT_LINK_PROGRAM | 1u << KOVA_BIT_NOHANDLE | 1u << KOVA_BIT_LINK_COMMAREA |
                          1u << KOVA_BIT_LINK_LENGTH | (sysid != NULL ? 1u << KOVA_BIT_LINK_SYSID : 0) |
                          (data != 0 ? 1u << KOVA_BIT_LINK_DATALENGTH : 0));
    kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_PROGRAM], "FSLK");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_LINK_COMMAREA], area);
    kova_slot_set16(b.ArgValues[KOVA_BIT_LINK_LENGTH], length);
    if (data != 0) kova_slot_set16(b.ArgValues[KOVA_BIT_LINK_DATALENGTH], data);
    if (sysid != NULL) kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_SYSID], sysid);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

static uint32_t linkTo(const void *eib, const char *sysid, char *area) {
    return linkSome(eib, sysid, area, AREA, 0);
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

/* In the counted row: warm-up rounds of loop key's body, then the note that the loop is about to start and
 * the wait for the counters' zeroing. */
#define WARM_UP 10
static int counted(void) {
    return getenv("KOVATEST_COUNT") != NULL;
}
static void awaitZeroed(const char *key) {
    char note[48];
    snprintf(note, sizeof note, "ready.%s", key);
    utx_note(note, 1);
    snprintf(note, sizeof note, "zeroed.%s", key);
    utx_await(note, 600);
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

/* Times n round trips of 200 bytes out and 300 back to RGB: the loop's nanoseconds, or -1. */
static long timeRoundTrips(const void *eib, long n) {
    char area[300];
    long i, started = fs_now_ns();
    for (i = 0; i < n; ++i) {
        memset(area, 'L', sizeof area);
        memcpy(area, "rt", 2);
        if (linkSome(eib, "RGB", area, 300, 200) != 0 || area[0] != 'M' || area[299] != 'R') return -1;
    }
    return fs_now_ns() - started;
}

/* n LINKs to RGB, each attaching a new mirror: the sum of the times from before the LINK until B's program
 * ran, or -1. */
static long timeAttaches(const void *eib, long n) {
    char area[16];
    long i, sum = 0, started, ran;
    for (i = 0; i < n; ++i) {
        memset(area, 'A', sizeof area);
        memcpy(area, "at", 2);
        started = fs_now_ns();
        if (linkSome(eib, "RGB", area, sizeof area, 0) != 0 || area[0] != 'M') return -1;
        memcpy(&ran, area + 8, sizeof ran);
        sum += ran - started;
        if (syncpoint(eib) != 0) return -1;
    }
    return sum;
}

/* n STARTs of FSLS with the clock as their data, each awaited: 0, or -1. */
static long startLocally(const void *eib, long n) {
    long data[2], i;
    char key[32];
    for (i = 0; i < n; ++i) {
        PinCA_ArgBlock b =
            kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_START_FROM |
                                          1u << KOVA_BIT_START_LENGTH | 1u << KOVA_BIT_NOHANDLE);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], "FSLS");
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_START_FROM], data);
        kova_slot_set16(b.ArgValues[KOVA_BIT_START_LENGTH], sizeof data);
        data[1] = i;
        data[0] = fs_now_ns();
        kova_api_exec_c(&b);
        if (utx_resp(eib) != 0) return -1;
        snprintf(key, sizeof key, "sched.%ld", i);
        if (!utx_await(key, 60)) return -1;
    }
    return 0;
}

/* The started FSLS: its start data's clock and round, and the time from the first to its RETRIEVE's end. */
static void runStarted(const void *eib) {
    long data[2] = {0, -1};
    int16_t length = sizeof data;
    char key[32];
    PinCA_ArgBlock b = kova_block(KOVA_FN_RETRIEVE, 1u << KOVA_BIT_RETRIEVE_INTO |
                                                        1u << KOVA_BIT_RETRIEVE_LENGTH |
                                                        1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RETRIEVE_INTO], data);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RETRIEVE_LENGTH], &length);
    kova_api_exec_c(&b);
    snprintf(key, sizeof key, "sched.%ld", data[1]);
    utx_note(key, utx_resp(eib) == 0 && length == sizeof data ? fs_now_ns() - data[0] : -1);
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

static void warmUpLinks(const void *eib, const char *sysid, const char *key) {
    if (!counted()) return;
    timeLinks(eib, sysid, WARM_UP);
    awaitZeroed(key);
}

static void warmUpSyncpoints(const void *eib, int shipped, const char *key) {
    if (!counted()) return;
    timeSyncpoints(eib, shipped, WARM_UP);
    awaitZeroed(key);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    long i, n = fs_rounds("KOVATEST_ROUNDS"), sum = 0, started;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (len > 0) {
        long now = fs_now_ns();
        if (len >= 16 && memcmp(ca, "at", 2) == 0) memcpy((char *)ca + 8, &now, sizeof now);
        if (memcmp(ca, "tsq", 3) == 0 && writeItem(eib, 1) != 0) return;
        if (len >= 2 && memcmp(ca, "rt", 2) == 0) memset(ca, 'R', len);
        *(char *)ca = 'M';
        return;
    }
    if (strncmp(tran, "FSLS", 4) == 0) {
        runStarted(eib);
        return;
    }
    if (strncmp(tran, "FSLB", 4) == 0) {
        if (writeItem(eib, 0) != 0 || syncpoint(eib) != 0) sum = -1;
        for (i = 0; counted() && i < WARM_UP && sum >= 0; ++i)
            if (writeItem(eib, 1) != 0 || syncpoint(eib) != 0) sum = -1;
        if (counted()) awaitZeroed("bsync");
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
    warmUpLinks(eib, NULL, "local");
    utx_note("local.ns", timeLinks(eib, NULL, n));
    warmUpLinks(eib, "RGB", "shipped");
    utx_note("shipped.ns", timeLinks(eib, "RGB", n));
    utx_note("roundtrip.ns", timeRoundTrips(eib, n));
    utx_note("attach.ns", timeAttaches(eib, n / 10 > 0 ? n / 10 : 1));
    utx_note("sched.resp", startLocally(eib, n / 10 > 0 ? n / 10 : 1));
    utx_note("end.resp", (long)syncpoint(eib));
    warmUpSyncpoints(eib, 0, "async");
    utx_note("async.ns", timeSyncpoints(eib, 0, n));
    warmUpSyncpoints(eib, 1, "shippedsync");
    utx_note("shippedsync.ns", timeSyncpoints(eib, 1, n));
    utx_note("done", 1);
}
