/* A start-up program that asks the interface what it holds while its tables are empty: SP NOOP and AP
 * NOOP, each kind's browse (START, NEXT twice, END twice, then START twice, leaving it open for FEPR, which it
 * STARTs), the single form of each kind on names that are not there, and an event record of a test call. */
#include "fepiprog.h"

#include <string.h>

extern void ComLU_TDQRecord(void *tca, uint32_t eventType, uint32_t eventValue, uint32_t commsReasonCode,
                            uint32_t commsRetryCount, const char *pool, const char *target, const char *node,
                            const char *convid);

static void single(int16_t fn, const char *key, const void *eib, uint32_t bit1, const char *name1, uint32_t bit2,
                   const char *name2) {
    PinCA_ArgBlock b = kova_block(fn, 1u << bit1);
    kova_slot_set_name(b.ArgValues[bit1], name1);
    if (name2 != NULL) {
        b.OpMask |= 1u << bit2;
        kova_slot_set_name(b.ArgValues[bit2], name2);
    }
    fp_run(&b, key, eib);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    PinCA_ArgBlock b;
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);

    b = kova_block(KOVA_FN_FEPI_SP_NOOP, 0);
    fp_run(&b, "spnoop", eib);
    b = kova_block(KOVA_FN_FEPI_AP_NOOP, 0);
    fp_run(&b, "apnoop", eib);

    for (i = 0; i < FP_KIND_COUNT; ++i) {
        const struct fp_kind *k = &FP_KINDS[i];
        fp_browse(k, k->start, "start", eib);
        fp_browse(k, k->next, "next1", eib);
        fp_browse(k, k->next, "next2", eib);
        fp_browse(k, k->end, "end1", eib);
        fp_browse(k, k->end, "end2", eib);
        fp_browse(k, k->next, "next3", eib);
        fp_browse(k, k->start, "start2", eib);
        fp_browse(k, k->start, "start3", eib);
    }

    single(KOVA_FN_FEPI_INQUIRE_POOL, "pool.single", eib, KOVA_BIT_FEPI_INQUIRE_POOL_POOL, "P1", 0, NULL);
    single(KOVA_FN_FEPI_INQUIRE_PROPERTYSET, "propertyset.single", eib,
           KOVA_BIT_FEPI_INQUIRE_PROPERTYSET_PROPERTYSET, "PS1", 0, NULL);
    single(KOVA_FN_FEPI_INQUIRE_NODE, "node.single", eib, KOVA_BIT_FEPI_INQUIRE_NODE_NODE, "N1", 0, NULL);
    single(KOVA_FN_FEPI_INQUIRE_TARGET, "target.single", eib, KOVA_BIT_FEPI_INQUIRE_TARGET_TARGET, "T1", 0, NULL);
    single(KOVA_FN_FEPI_INQUIRE_CONNECTION, "connection.single", eib, KOVA_BIT_FEPI_INQUIRE_CONNECTION_NODE, "N1",
           KOVA_BIT_FEPI_INQUIRE_CONNECTION_TARGET, "T1");

    ComLU_TDQRecord(NULL, 512, 163, 0, 0, NULL, NULL, "N1      ", NULL);

    b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], "FEPR");
    fp_run(&b, "startfepr", eib);
    utx_note("fepq.done", 1);
}
