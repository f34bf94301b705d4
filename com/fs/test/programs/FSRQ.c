/* The shipped READQ benchmark's program (bench/bench_fsqueue.cpp). In B (transaction FSRB, which A's FSRA
 * STARTs there): writes a 200-byte item to main-storage queue BENCHQ01, times KOVATEST_READS local READQs
 * of it ("local.ns", the whole loop) and then writes a second item. In A (FSRA): once the test says "go",
 * STARTs FSRB in RGB, waits until B's queue has its second item, then times as many READQs of it shipped to
 * RGB ("shipped.ns"). */
#include "fsprograms.h"

static uint32_t readq(void *eib, const char *sysid, char *into, int16_t *count) {
    int16_t length = 200;
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_READQ_TS, 1u << KOVA_BIT_READQ_TS_QUEUE | 1u << KOVA_BIT_READQ_TS_INTO |
                                         1u << KOVA_BIT_READQ_TS_LENGTH | 1u << KOVA_BIT_READQ_TS_ITEM |
                                         1u << KOVA_BIT_READQ_TS_NUMITEMS | 1u << KOVA_BIT_NOHANDLE |
                                         (sysid != NULL ? 1u << KOVA_BIT_READQ_TS_SYSID : 0));
    kova_slot_set_name(b.ArgValues[KOVA_BIT_READQ_TS_QUEUE], "BENCHQ01");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_LENGTH], &length);
    kova_slot_set16(b.ArgValues[KOVA_BIT_READQ_TS_ITEM], 1);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_NUMITEMS], count);
    if (sysid != NULL) kova_slot_set_name(b.ArgValues[KOVA_BIT_READQ_TS_SYSID], sysid);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

static void writeq(char *from) {
    int16_t item = 0;
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_WRITEQ_TS, 1u << KOVA_BIT_WRITEQ_TS_QUEUE | 1u << KOVA_BIT_WRITEQ_TS_FROM |
                                          1u << KOVA_BIT_WRITEQ_TS_LENGTH | 1u << KOVA_BIT_WRITEQ_TS_ITEM |
                                          1u << KOVA_BIT_WRITEQ_TS_MAIN | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITEQ_TS_QUEUE], "BENCHQ01");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TS_FROM], from);
    kova_slot_set16(b.ArgValues[KOVA_BIT_WRITEQ_TS_LENGTH], 200);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TS_ITEM], &item);
    kova_api_exec_c(&b);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char item[200];
    int16_t count = 0;
    long i, n = fs_rounds("KOVATEST_READS"), started;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    memset(item, 'R', sizeof item);
    if (strncmp(tran, "FSRB", 4) == 0) {
        writeq(item);
        started = fs_now_ns();
        for (i = 0; i < n; ++i)
            if (readq(eib, NULL, item, &count) != 0) break;
        utx_note("local.ns", i == n ? fs_now_ns() - started : -1);
        writeq(item);
        return;
    }
    if (!utx_await("go", 120)) return;
    {
        PinCA_ArgBlock b =
            kova_block(KOVA_FN_START,
                       1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_START_SYSID | 1u << KOVA_BIT_NOHANDLE);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], "FSRB");
        kova_slot_set_name(b.ArgValues[KOVA_BIT_START_SYSID], "RGB");
        kova_api_exec_c(&b);
        utx_note("start.resp", (long)utx_resp(eib));
    }
    started = fs_now_ns();
    do {
        count = 0;
        if (readq(eib, "RGB", item, &count) != 0 || count < 2) usleep(20000);
    } while (count < 2 && fs_now_ns() - started < 120000000000L);
    started = fs_now_ns();
    for (i = 0; i < n; ++i)
        if (readq(eib, "RGB", item, &count) != 0) break;
    utx_note("shipped.ns", i == n ? fs_now_ns() - started : -1);
    utx_note("done", 1);
}
