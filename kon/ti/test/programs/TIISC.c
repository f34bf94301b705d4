/* Interval control's intersystem counts as the statistics commands give them. TIIA holds ENQs on two names, STARTs
 * TIIZ an hour on under REQID TIIZREQ1 and then TIIB, which waits for the first name. Once the region's record
 * counts that wait (bounded), TIIA notes the five counts of the local system's connection definition
 * (KOVATEST_SYSID, KOVA by default) and of the region, CANCELs TIIZ, notes the queued elements again and
 * releases at its SYNCPOINT. */
#include "kovanotes.h"
#include "kovastats.h"

#include <stdlib.h>

enum { QUEUED = 0x3000C, ENQS = 0x3000D, PEAK = 0x3000E, ENQ_WAITS = 0x3000F, LOCK_WAITS = 0x30010 };

static StatRecord last;

/* The local system's connection record: COLLECT STATISTICS INTERSYSTEM(sysid) hands it over in a buffer. */
static long collectConnection(void *eib) {
    const char *sysid = getenv("KOVATEST_SYSID");
    const uint8_t *buffer = NULL;
    PinCA_ArgBlock b = kova_block(KOVA_FN_COLLECT_STATISTICS, 1u << KOVA_BIT_COLLECT_STATISTICS_INTERSYSTEM |
                                                                  1u << KOVA_BIT_COLLECT_STATISTICS_SET |
                                                                  1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_COLLECT_STATISTICS_INTERSYSTEM], sysid != NULL ? sysid : "KOVA");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_COLLECT_STATISTICS_SET], &buffer);
    kova_api_exec_c(&b);
    if (utx_resp(eib) == 0 && buffer != NULL && *(const uint32_t *)buffer > 0) {
        uint16_t items;
        memcpy(&items, buffer + 4 + 22, 2);
        memcpy(&last, buffer + 4, 24 + 12 * (items < 40 ? items : 40));
    }
    return (long)utx_resp(eib);
}

/* The region's intersystem summary: PERFORM STATISTICS RECORD INTERSYSTEM writes it to the statistics file
 * (data/statsfile of the region directory, the servers' working directory); the last one there is taken. */
static long recordRegion(void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_PERFORM_STATISTICS_RECORD,
                                  1u << KOVA_BIT_PERFORM_STATISTICS_RECORD_INTERSYSTEM | 1u << KOVA_BIT_NOHANDLE);
    StatRecord r;
    FILE *f;
    kova_api_exec_c(&b);
    if (utx_resp(eib) != 0) return (long)utx_resp(eib);
    f = fopen("data/statsfile", "rb");
    while (f != NULL && fread(&r, 24, 1, f) == 1) {
        if (r.ItemCount > 40 || fread(r.Items, 12, r.ItemCount, f) != r.ItemCount) break;
        if (r.RecordType >> 16 == 3 && r.Key[0] == '\0') memcpy(&last, &r, sizeof r);
    }
    if (f != NULL) fclose(f);
    return 0;
}

/* The record of the local system's connection (region 0) or of the region (1): EIBRESP. */
static long produce(int region, void *eib) {
    memset(&last, 0, sizeof last);
    return region ? recordRegion(eib) : collectConnection(eib);
}

static long valueOf(uint32_t id) {
    int i;
    for (i = 0; i < last.ItemCount && i < 40; ++i)
        if (last.Items[i].Id == id) return (long)last.Items[i].Value;
    return -1;
}

static void noteCounts(int region, const char *when, void *eib) {
    static const uint32_t ids[5] = {QUEUED, ENQS, PEAK, ENQ_WAITS, LOCK_WAITS};
    char key[40];
    int i;
    snprintf(key, sizeof key, "%s.%s.rc", region ? "region" : "cd", when);
    utx_note(key, produce(region, eib));
    for (i = 0; i < 5; ++i) {
        snprintf(key, sizeof key, "%s.%s.%X", region ? "region" : "cd", when, (unsigned)ids[i]);
        utx_note(key, valueOf(ids[i]));
    }
}

static uint32_t enq(const char *key, void *eib) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_ENQ, 1u << KOVA_BIT_ENQ_RESOURCE | 1u << KOVA_BIT_ENQ_LENGTH | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_ENQ_RESOURCE], (void *)key);
    kova_slot_set16(b.ArgValues[KOVA_BIT_ENQ_LENGTH], 8);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

static uint32_t start(const char *tran, const uint8_t *interval, const char *reqid, void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_NOHANDLE |
                                                     (interval ? 1u << KOVA_BIT_START_INTERVAL : 0) |
                                                     (reqid ? 1u << KOVA_BIT_START_REQID : 0));
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], tran);
    if (interval != NULL) memcpy(b.ArgValues[KOVA_BIT_START_INTERVAL], interval, 4);
    if (reqid != NULL) kova_slot_set_name(b.ArgValues[KOVA_BIT_START_REQID], reqid);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static const uint8_t hour[4] = {0x00, 0x10, 0x00, 0x0C};
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (strncmp(tran, "TIIA", 4) == 0) {
        long polls;
        utx_note("a.enq1.resp", (long)enq("ISCKEY01", eib));
        utx_note("a.enq2.resp", (long)enq("ISCKEY02", eib));
        utx_note("a.later.resp", (long)start("TIIZ", hour, "TIIZREQ1", eib));
        utx_note("a.waiter.resp", (long)start("TIIB", NULL, NULL, eib));
        for (polls = 0; polls < 600; ++polls) { /* 30 s at most */
            produce(1, eib);
            if (valueOf(ENQ_WAITS) >= 1) break;
            usleep(50000);
        }
        noteCounts(0, "held", eib);
        noteCounts(1, "held", eib);
        {
            PinCA_ArgBlock b = kova_block(KOVA_FN_CANCEL, 1u << KOVA_BIT_CANCEL_REQID | 1u << KOVA_BIT_NOHANDLE);
            kova_slot_set_name(b.ArgValues[KOVA_BIT_CANCEL_REQID], "TIIZREQ1");
            kova_api_exec_c(&b);
            utx_note("a.cancel.resp", (long)utx_resp(eib));
        }
        noteCounts(0, "cancelled", eib);
        noteCounts(1, "cancelled", eib);
        {
            PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, 1u << KOVA_BIT_NOHANDLE);
            kova_api_exec_c(&b);
        }
        utx_note("done.TIIA", 1);
    } else if (strncmp(tran, "TIIB", 4) == 0) {
        utx_note("b.got", (long)enq("ISCKEY01", eib));
        utx_note("done.TIIB", 1);
    } else {
        utx_note("z.ran", 1);
    }
}
