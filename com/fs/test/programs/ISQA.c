/* Region A's program of the shipped queue and interval-control commands, once the test says "go". TS: two
 * WRITEQs, a REWRITE of item 1, READQs by ITEM (one past the last), by NEXT with SET, and a DELETEQ of
 * B's RTSQ0001 through A's remote definition; a WRITEQ, READQ and DELETEQ of SYSQ0001 naming SYSID RGB,
 * and a READQ of the deleted queue. TD: a 25-byte WRITEQ to B's RTDQ through A's remote definition, a READQ
 * INTO LENGTH 10 (LENGERR) and READQs until the queue is empty (QZERO); the same WRITEQ naming SYSID; a DELETEQ
 * of B's RDIS, which B has disabled. Then a
 * START of STRT (remote in A) with 20 bytes of data, one 1 h 2 min 3 s later with other data, a START of STRI,
 * which looks at that one in B, and two CANCELs of it by the request id B gave it. Each step notes "<step>.resp" and what came back. */
#include "kovanotes.h"

static uint32_t resp(void *eib, const char *step) {
    char key[40];
    snprintf(key, sizeof key, "%s.resp", step);
    utx_note(key, (long)utx_resp(eib));
    return utx_resp(eib);
}

static void noteData(const char *step, const char *data, int n) {
    char key[40], text[81];
    if (n < 0) n = 0;
    if (n > 80) n = 80;
    memcpy(text, data, (size_t)n);
    text[n] = '\0';
    snprintf(key, sizeof key, "%s.data", step);
    utx_note_text(key, text);
}

static void noteNumber(const char *step, const char *what, long value) {
    char key[40];
    snprintf(key, sizeof key, "%s.%s", step, what);
    utx_note(key, value);
}

static uint32_t sysidBit(const char *sysid, uint32_t bit) {
    return sysid != NULL ? 1u << bit : 0;
}

static void writeTS(void *eib, const char *step, const char *queue, const char *sysid, const char *data,
                    int rewriteItem) {
    int16_t item = 0;
    PinCA_ArgBlock b = kova_block(KOVA_FN_WRITEQ_TS, 1u << KOVA_BIT_WRITEQ_TS_QUEUE | 1u << KOVA_BIT_WRITEQ_TS_FROM |
                                                         1u << KOVA_BIT_WRITEQ_TS_LENGTH |
                                                         1u << KOVA_BIT_WRITEQ_TS_ITEM | 1u << KOVA_BIT_NOHANDLE |
                                                         sysidBit(sysid, KOVA_BIT_WRITEQ_TS_SYSID) |
                                                         (rewriteItem ? 1u << KOVA_BIT_WRITEQ_TS_REWRITE : 0));
    item = (int16_t)rewriteItem;
    kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITEQ_TS_QUEUE], queue);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TS_FROM], data);
    kova_slot_set16(b.ArgValues[KOVA_BIT_WRITEQ_TS_LENGTH], (int16_t)strlen(data));
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TS_ITEM], &item);
    if (sysid != NULL) kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITEQ_TS_SYSID], sysid);
    kova_api_exec_c(&b);
    resp(eib, step);
    noteNumber(step, "item", item);
}

/* READQ TS by item (0: NEXT with SET). */
static void readTS(void *eib, const char *step, const char *queue, const char *sysid, int itemNo) {
    char into[80];
    char *set = NULL;
    int16_t length = (int16_t)sizeof into, count = -1;
    PinCA_ArgBlock b = kova_block(
        KOVA_FN_READQ_TS, 1u << KOVA_BIT_READQ_TS_QUEUE | 1u << KOVA_BIT_READQ_TS_LENGTH |
                              1u << KOVA_BIT_READQ_TS_NUMITEMS | 1u << KOVA_BIT_NOHANDLE |
                              (itemNo ? 1u << KOVA_BIT_READQ_TS_ITEM | 1u << KOVA_BIT_READQ_TS_INTO
                                      : 1u << KOVA_BIT_READQ_TS_NEXT | 1u << KOVA_BIT_READQ_TS_SET) |
                              sysidBit(sysid, KOVA_BIT_READQ_TS_SYSID));
    memset(into, 0, sizeof into);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_READQ_TS_QUEUE], queue);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_LENGTH], &length);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_NUMITEMS], &count);
    if (itemNo) {
        kova_slot_set16(b.ArgValues[KOVA_BIT_READQ_TS_ITEM], (int16_t)itemNo);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_INTO], into);
    } else {
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_SET], &set);
    }
    if (sysid != NULL) kova_slot_set_name(b.ArgValues[KOVA_BIT_READQ_TS_SYSID], sysid);
    kova_api_exec_c(&b);
    if (resp(eib, step) != 0) return;
    noteNumber(step, "length", length);
    noteNumber(step, "count", count);
    noteData(step, itemNo ? into : set, set == NULL && !itemNo ? 0 : length);
}

static void deleteQ(void *eib, const char *step, uint32_t fn, const char *queue, const char *sysid) {
    PinCA_ArgBlock b = kova_block(fn, 1u << KOVA_BIT_DELETEQ_TS_QUEUE | 1u << KOVA_BIT_NOHANDLE |
                                          sysidBit(sysid, KOVA_BIT_DELETEQ_TS_SYSID));
    kova_slot_set_name(b.ArgValues[KOVA_BIT_DELETEQ_TS_QUEUE], queue);
    if (sysid != NULL) kova_slot_set_name(b.ArgValues[KOVA_BIT_DELETEQ_TS_SYSID], sysid);
    kova_api_exec_c(&b);
    resp(eib, step);
}

static void writeTD(void *eib, const char *step, const char *sysid, const char *data) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_WRITEQ_TD, 1u << KOVA_BIT_WRITEQ_TD_QUEUE | 1u << KOVA_BIT_WRITEQ_TD_FROM |
                                                         1u << KOVA_BIT_WRITEQ_TD_LENGTH | 1u << KOVA_BIT_NOHANDLE |
                                                         sysidBit(sysid, KOVA_BIT_WRITEQ_TD_SYSID));
    kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITEQ_TD_QUEUE], "RTDQ");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TD_FROM], data);
    kova_slot_set16(b.ArgValues[KOVA_BIT_WRITEQ_TD_LENGTH], (int16_t)strlen(data));
    if (sysid != NULL) kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITEQ_TD_SYSID], sysid);
    kova_api_exec_c(&b);
    resp(eib, step);
}

static uint32_t readTD(void *eib, const char *step, int16_t room) {
    char into[80];
    int16_t length = room;
    PinCA_ArgBlock b = kova_block(KOVA_FN_READQ_TD, 1u << KOVA_BIT_READQ_TD_QUEUE | 1u << KOVA_BIT_READQ_TD_INTO |
                                                        1u << KOVA_BIT_READQ_TD_LENGTH | 1u << KOVA_BIT_NOHANDLE);
    memset(into, 0, sizeof into);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_READQ_TD_QUEUE], "RTDQ");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TD_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TD_LENGTH], &length);
    kova_api_exec_c(&b);
    noteNumber(step, "length", length);
    noteData(step, into, length < room ? length : room);
    return resp(eib, step);
}

static void start(void *eib, const char *step, const uint8_t *interval, const char *data, char *id) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_START_FROM |
                                                     1u << KOVA_BIT_START_LENGTH | 1u << KOVA_BIT_NOHANDLE |
                                                     (interval ? 1u << KOVA_BIT_START_INTERVAL : 0));
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], "STRT");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_START_FROM], data);
    kova_slot_set16(b.ArgValues[KOVA_BIT_START_LENGTH], (int16_t)strlen(data));
    if (interval != NULL) memcpy(b.ArgValues[KOVA_BIT_START_INTERVAL], interval, 4);
    kova_api_exec_c(&b);
    resp(eib, step);
    memcpy(id, (const char *)eib + KOVA_EIB_REQID, 8);
    id[8] = '\0';
    noteData(step, id, 8);
}

/* START of STRI, which inquires in B of the START just made there; then the test says "inquired". */
static void startInquiry(void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], "STRI");
    kova_api_exec_c(&b);
    resp(eib, "stri");
}

static void cancel(void *eib, const char *step, const char *reqid) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_CANCEL, 1u << KOVA_BIT_CANCEL_REQID | 1u << KOVA_BIT_CANCEL_TRANSID |
                                                      1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_CANCEL_REQID], reqid);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_CANCEL_TRANSID], "STRT");
    kova_api_exec_c(&b);
    resp(eib, step);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static const uint8_t hour[4] = {0x00, 0x10, 0x20, 0x3C}; /* INTERVAL(10203): 1 h 2 min 3 s */
    char reqid[9];
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await("go", 120)) return;
    writeTS(eib, "tsw1", "RTSQ0001", NULL, "first item", 0);
    writeTS(eib, "tsw2", "RTSQ0001", NULL, "second", 0);
    writeTS(eib, "tsrw", "RTSQ0001", NULL, "rewritten!", 1);
    readTS(eib, "tsr1", "RTSQ0001", NULL, 1);
    readTS(eib, "tsr3", "RTSQ0001", NULL, 3);
    readTS(eib, "tsnext", "RTSQ0001", NULL, 0);
    deleteQ(eib, "tsdel", KOVA_FN_DELETEQ_TS, "RTSQ0001", NULL);
    readTS(eib, "tsgone", "RTSQ0001", NULL, 1);
    writeTS(eib, "sysw", "SYSQ0001", "RGB", "by sysid", 0);
    readTS(eib, "sysr", "SYSQ0001", "RGB", 1);
    deleteQ(eib, "sysdel", KOVA_FN_DELETEQ_TS, "SYSQ0001", "RGB");
    writeTD(eib, "tdw", NULL, "twenty-five bytes of data");
    readTD(eib, "tdshort", 10);
    for (i = 0; i < 3 && readTD(eib, "tdrest", 80) == 0; ++i)
        ;
    writeTD(eib, "tdsys", "RGB", "by sysid");
    deleteQ(eib, "tddis", KOVA_FN_DELETEQ_TD, "RDIS", NULL);
    start(eib, "start", NULL, "twenty bytes of data", reqid);
    start(eib, "later", hour, "to be cancelled here", reqid);
    startInquiry(eib);
    if (!utx_await("inquired", 120)) return;
    cancel(eib, "cancel", reqid);
    cancel(eib, "again", reqid);
    utx_note("done", 1);
}
