/* STARTs pending across a restart: TIQA with PROTECT, committed; TIQB without; TIQC with PROTECT, backed
 * out; each FROM its own three characters (PRO, UNP, BAK), KOVATEST_START_SECONDS (at most 59) ahead. Notes each reqid, and what a READQ
 * TS of the backed-out start's data queue answers; the time before the STARTs. */
#include "kovanotes.h"

/* Issues three STARTs through one helper and ends their units of work differently, so that the
   notes tell them apart. main commits straight after the first; the other two share the next unit
   of work, which it rolls back. The helper notes the reqid found in the EIB after its call, and
   main keeps the last one as the name of the queue it reads at the end. */
static uint32_t start(const char *tran, const char *data, int protect, int seconds, void *eib, const char *key) {
    /* Packed decimal hhmmss with sign C: 25 seconds gives 00 00 02 5C. Nothing carries into the
       minutes, so the value has to stay below 60. */
    uint8_t interval[4] = {0, 0, (uint8_t)(seconds / 10), (uint8_t)((seconds % 10) << 4 | 0x0C)};
    char reqid[9] = {0};
    PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_START_INTERVAL |
                                                     1u << KOVA_BIT_START_FROM | 1u << KOVA_BIT_START_LENGTH |
                                                     1u << KOVA_BIT_NOHANDLE |
                                                     (protect ? 1u << KOVA_BIT_START_PROTECT : 0));
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], tran);
    memcpy(b.ArgValues[KOVA_BIT_START_INTERVAL], interval, 4);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_START_FROM], data);
    kova_slot_set16(b.ArgValues[KOVA_BIT_START_LENGTH], (int16_t)strlen(data));
    kova_api_exec_c(&b);
    /* Only 8 bytes are copied, so the ninth stays zero and ends the text. */
    memcpy(reqid, (const char *)eib + KOVA_EIB_REQID, 8);
    utx_note_text(key, reqid);
    return utx_resp(eib);
}

static uint32_t syncpoint(int rollback, void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, (rollback ? 1u << KOVA_BIT_SYNCPOINT_ROLLBACK : 0) |
                                                         1u << KOVA_BIT_NOHANDLE);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* READQ TS QUEUE(queue) ITEM(1): its EIBRESP. */
static uint32_t read_first(const char *queue, void *eib) {
    /* The item's text is not noted; the buffer is there because the call asks for INTO, and the
       response alone is returned. */
    char into[128];
    int16_t length = (int16_t)sizeof into, count = 0;
    PinCA_ArgBlock b = kova_block(KOVA_FN_READQ_TS, 1u << KOVA_BIT_READQ_TS_QUEUE | 1u << KOVA_BIT_READQ_TS_INTO |
                                                        1u << KOVA_BIT_READQ_TS_LENGTH |
                                                        1u << KOVA_BIT_READQ_TS_NUMITEMS |
                                                        1u << KOVA_BIT_READQ_TS_ITEM | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_READQ_TS_QUEUE], queue);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_LENGTH], &length);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_NUMITEMS], &count);
    kova_slot_set16(b.ArgValues[KOVA_BIT_READQ_TS_ITEM], 1);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const char *value = getenv("KOVATEST_START_SECONDS");
    /* Unset gives 5; a value that does not begin with a number gives 0, an interval of zero. */
    const int seconds = value != NULL ? atoi(value) : 5;
    char reqid[9] = {0};
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("q.time", utx_seconds());
    utx_note("q.protected", (long)start("TIQA", "PRO", 1, seconds, eib, "q.protected.reqid"));
    utx_note("q.sync", (long)syncpoint(0, eib));
    utx_note("q.unprotected", (long)start("TIQB", "UNP", 0, seconds, eib, "q.unprotected.reqid"));
    utx_note("q.backedout", (long)start("TIQC", "BAK", 1, seconds, eib, "q.backedout.reqid"));
    /* Copied before the rollback, so the queue name is the TIQC START's whatever later calls leave
       in the EIB. */
    memcpy(reqid, (const char *)eib + KOVA_EIB_REQID, 8);
    /* TIQA was committed by the earlier SYNCPOINT, so this unit of work holds just the TIQB and
       TIQC STARTs. */
    utx_note("q.rollback", (long)syncpoint(1, eib));
    utx_note("q.backedout.data", (long)read_first(reqid, eib));
    utx_note("q.done", 1);
}
