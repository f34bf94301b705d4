/* One command with one bad program area, chosen by the transaction id ARnn (case nn of the table below): a
 * null area, a short one (10 bytes that end where an unmapped page begins, given as 100 or more), or a field
 * that runs into that page. The task notes its case and its process before the command ("ARnn.case",
 * "ARnn.pid") and the command's EIBRESP if it comes back ("ARnn.resp"); the RETRIEVE case first starts its
 * own transaction again with data ("ARnn.started"). ARZZ waits for the test's "t.go",
 * then runs the same kinds of command with good areas and notes each EIBRESP ("good.<what>"). */
#include "../../../dam/ts/test/programs/tsprog.h"
#include "../../../samples/sample.h"

#include "kovaareas.h"

enum kind { END, FLAG, NAME, HALF, FULL, AREA, LISTED };
enum where { GOOD, NUL, SHORT, EDGE1, EDGE4 };

/* An option of the command: its bit (or its option number, LISTED), and its value or area. */
struct option {
    enum kind kind;
    int bit;
    const char *name;
    long value;
};

struct area_case {
    const char *what;
    int16_t fn;
    struct option options[7];
};

#define OPT_FLAG(bit) {FLAG, bit, NULL, 0}
#define OPT_NAME(bit, name) {NAME, bit, name, 0}
#define OPT_HALF(bit, value) {HALF, bit, NULL, value}
#define OPT_AREA(bit, where) {AREA, bit, NULL, where}
#define OPT_LIST(op, where) {LISTED, op, NULL, where}

static const struct area_case cases[] = {
    {"WRITEQ TS AUXILIARY FROM null",
     KOVA_FN_WRITEQ_TS,
     {OPT_NAME(KOVA_BIT_WRITEQ_TS_QUEUE, "ARAUX"), OPT_FLAG(KOVA_BIT_WRITEQ_TS_AUXILIARY),
      OPT_AREA(KOVA_BIT_WRITEQ_TS_FROM, NUL), OPT_HALF(KOVA_BIT_WRITEQ_TS_LENGTH, 100)}},
    {"WRITEQ TS AUXILIARY FROM short",
     KOVA_FN_WRITEQ_TS,
     {OPT_NAME(KOVA_BIT_WRITEQ_TS_QUEUE, "ARAUX"), OPT_FLAG(KOVA_BIT_WRITEQ_TS_AUXILIARY),
      OPT_AREA(KOVA_BIT_WRITEQ_TS_FROM, SHORT), OPT_HALF(KOVA_BIT_WRITEQ_TS_LENGTH, 100)}},
    {"WRITEQ TS MAIN FROM short",
     KOVA_FN_WRITEQ_TS,
     {OPT_NAME(KOVA_BIT_WRITEQ_TS_QUEUE, "ARMAIN"), OPT_FLAG(KOVA_BIT_WRITEQ_TS_MAIN),
      OPT_AREA(KOVA_BIT_WRITEQ_TS_FROM, SHORT), OPT_HALF(KOVA_BIT_WRITEQ_TS_LENGTH, 100)}},
    {"WRITEQ TS ITEM into the unmapped page",
     KOVA_FN_WRITEQ_TS,
     {OPT_NAME(KOVA_BIT_WRITEQ_TS_QUEUE, "ARAUX"), OPT_FLAG(KOVA_BIT_WRITEQ_TS_AUXILIARY),
      OPT_AREA(KOVA_BIT_WRITEQ_TS_FROM, GOOD), OPT_HALF(KOVA_BIT_WRITEQ_TS_LENGTH, 10),
      OPT_AREA(KOVA_BIT_WRITEQ_TS_ITEM, EDGE1)}},
    {"READQ TS INTO null",
     KOVA_FN_READQ_TS,
     {OPT_NAME(KOVA_BIT_READQ_TS_QUEUE, "ARAUX"), OPT_AREA(KOVA_BIT_READQ_TS_INTO, NUL),
      OPT_AREA(KOVA_BIT_READQ_TS_LENGTH, GOOD), OPT_FLAG(KOVA_BIT_READQ_TS_NEXT)}},
    {"READQ TS INTO short",
     KOVA_FN_READQ_TS,
     {OPT_NAME(KOVA_BIT_READQ_TS_QUEUE, "ARAUX"), OPT_AREA(KOVA_BIT_READQ_TS_INTO, SHORT),
      OPT_AREA(KOVA_BIT_READQ_TS_LENGTH, GOOD), OPT_FLAG(KOVA_BIT_READQ_TS_NEXT)}},
    {"READQ TS NUMITEMS into the unmapped page",
     KOVA_FN_READQ_TS,
     {OPT_NAME(KOVA_BIT_READQ_TS_QUEUE, "ARAUX"), OPT_AREA(KOVA_BIT_READQ_TS_INTO, GOOD),
      OPT_AREA(KOVA_BIT_READQ_TS_LENGTH, GOOD), OPT_FLAG(KOVA_BIT_READQ_TS_NEXT),
      OPT_AREA(KOVA_BIT_READQ_TS_NUMITEMS, EDGE1)}},
    {"WRITEQ TD FROM null",
     KOVA_FN_WRITEQ_TD,
     {OPT_NAME(KOVA_BIT_WRITEQ_TD_QUEUE, "ARTD"), OPT_AREA(KOVA_BIT_WRITEQ_TD_FROM, NUL),
      OPT_HALF(KOVA_BIT_WRITEQ_TD_LENGTH, 100)}},
    {"WRITEQ TD FROM short",
     KOVA_FN_WRITEQ_TD,
     {OPT_NAME(KOVA_BIT_WRITEQ_TD_QUEUE, "ARTD"), OPT_AREA(KOVA_BIT_WRITEQ_TD_FROM, SHORT),
      OPT_HALF(KOVA_BIT_WRITEQ_TD_LENGTH, 100)}},
    {"WRITEQ TD CSMT FROM short",
     KOVA_FN_WRITEQ_TD,
     {OPT_NAME(KOVA_BIT_WRITEQ_TD_QUEUE, "CSMT"), OPT_AREA(KOVA_BIT_WRITEQ_TD_FROM, SHORT),
      OPT_HALF(KOVA_BIT_WRITEQ_TD_LENGTH, 100)}},
    {"READQ TD INTO short",
     KOVA_FN_READQ_TD,
     {OPT_NAME(KOVA_BIT_READQ_TD_QUEUE, "ARTD"), OPT_AREA(KOVA_BIT_READQ_TD_INTO, SHORT),
      OPT_AREA(KOVA_BIT_READQ_TD_LENGTH, GOOD)}},
    {"READ INTO short",
     KOVA_FN_READ,
     {OPT_NAME(KOVA_BIT_READ_FILE, "ACCOUNTS"), OPT_AREA(KOVA_BIT_READ_INTO, SHORT),
      OPT_AREA(KOVA_BIT_READ_RIDFLD, GOOD)}},
    {"READ RIDFLD null",
     KOVA_FN_READ,
     {OPT_NAME(KOVA_BIT_READ_FILE, "ACCOUNTS"), OPT_AREA(KOVA_BIT_READ_INTO, GOOD),
      OPT_AREA(KOVA_BIT_READ_RIDFLD, NUL)}},
    {"WRITE FROM short",
     KOVA_FN_WRITE,
     {OPT_NAME(KOVA_BIT_WRITE_FILE, "ACCOUNTS"), OPT_AREA(KOVA_BIT_WRITE_FROM, SHORT),
      OPT_HALF(KOVA_BIT_WRITE_LENGTH, 34), OPT_AREA(KOVA_BIT_WRITE_RIDFLD, GOOD)}},
    {"LINK COMMAREA short",
     KOVA_FN_LINK,
     {OPT_NAME(KOVA_BIT_LINK_PROGRAM, "AREA"), OPT_AREA(KOVA_BIT_LINK_COMMAREA, SHORT),
      OPT_HALF(KOVA_BIT_LINK_LENGTH, 100)}},
    {"XCTL COMMAREA null",
     KOVA_FN_XCTL,
     {OPT_NAME(KOVA_BIT_XCTL_PROGRAM, "AREA"), OPT_AREA(KOVA_BIT_XCTL_COMMAREA, NUL),
      OPT_HALF(KOVA_BIT_XCTL_LENGTH, 10)}},
    {"RETURN TRANSID COMMAREA short",
     KOVA_FN_RETURN,
     {OPT_NAME(KOVA_BIT_RETURN_TRANSID, "ARZZ"), OPT_AREA(KOVA_BIT_RETURN_COMMAREA, SHORT),
      OPT_HALF(KOVA_BIT_RETURN_LENGTH, 100)}},
    {"START FROM short",
     KOVA_FN_START,
     {OPT_NAME(KOVA_BIT_START_TRANSID, "ARZZ"), OPT_AREA(KOVA_BIT_START_FROM, SHORT),
      OPT_HALF(KOVA_BIT_START_LENGTH, 100)}},
    {"ENQ RESOURCE short",
     KOVA_FN_ENQ,
     {OPT_AREA(KOVA_BIT_ENQ_RESOURCE, SHORT), OPT_HALF(KOVA_BIT_ENQ_LENGTH, 100)}},
    {"DEQ RESOURCE null", KOVA_FN_DEQ, {OPT_AREA(KOVA_BIT_DEQ_RESOURCE, NUL), OPT_HALF(KOVA_BIT_DEQ_LENGTH, 10)}},
    {"ASKTIME ABSTIME null", KOVA_FN_ASKTIME, {OPT_AREA(KOVA_BIT_ASKTIME_ABSTIME, NUL)}},
    {"FORMATTIME ABSTIME into the unmapped page",
     KOVA_FN_FORMATTIME,
     {OPT_AREA(KOVA_BIT_FORMATTIME_ABSTIME, EDGE4), OPT_AREA(KOVA_BIT_FORMATTIME_YYMMDD, GOOD)}},
    {"FORMATTIME YYMMDD into the unmapped page",
     KOVA_FN_FORMATTIME,
     {OPT_AREA(KOVA_BIT_FORMATTIME_ABSTIME, GOOD), OPT_AREA(KOVA_BIT_FORMATTIME_YYMMDD, EDGE4)}},
    {"POST SET null", KOVA_FN_POST, {OPT_AREA(KOVA_BIT_POST_SET, NUL)}},
    {"WAIT EVENT ECADDR into the unmapped page", KOVA_FN_WAIT_EVENT, {OPT_AREA(KOVA_BIT_WAIT_EVENT_ECADDR, EDGE4)}},
    {"GETMAIN SET into the unmapped page",
     KOVA_FN_GETMAIN,
     {OPT_AREA(KOVA_BIT_GETMAIN_SET, EDGE4), OPT_HALF(KOVA_BIT_GETMAIN_LENGTH, 100)}},
    {"LOAD SET into the unmapped page",
     KOVA_FN_LOAD,
     {OPT_NAME(KOVA_BIT_LOAD_PROGRAM, "AREA"), OPT_AREA(KOVA_BIT_LOAD_SET, EDGE4)}},
    {"JOURNAL FROM short",
     KOVA_FN_JOURNAL,
     {OPT_HALF(KOVA_BIT_JOURNAL_JFILEID, 1), OPT_NAME(KOVA_BIT_JOURNAL_JTYPEID, "AR"),
      OPT_AREA(KOVA_BIT_JOURNAL_FROM, SHORT), OPT_HALF(KOVA_BIT_JOURNAL_LENGTH, 100)}},
    {"READQ TS SET into the unmapped page",
     KOVA_FN_READQ_TS,
     {OPT_NAME(KOVA_BIT_READQ_TS_QUEUE, "ARAUX"), OPT_AREA(KOVA_BIT_READQ_TS_SET, EDGE4),
      OPT_AREA(KOVA_BIT_READQ_TS_LENGTH, GOOD), OPT_FLAG(KOVA_BIT_READQ_TS_NEXT)}},
    {"READQ TD SET into the unmapped page",
     KOVA_FN_READQ_TD,
     {OPT_NAME(KOVA_BIT_READQ_TD_QUEUE, "ARTD"), OPT_AREA(KOVA_BIT_READQ_TD_SET, EDGE4),
      OPT_AREA(KOVA_BIT_READQ_TD_LENGTH, GOOD)}},
    {"DELETE RIDFLD null",
     KOVA_FN_DELETE,
     {OPT_NAME(KOVA_BIT_DELETE_FILE, "ACCOUNTS"), OPT_AREA(KOVA_BIT_DELETE_RIDFLD, NUL)}},
    {"STARTBR RIDFLD into the unmapped page",
     KOVA_FN_STARTBR,
     {OPT_NAME(KOVA_BIT_STARTBR_FILE, "ACCOUNTS"), OPT_AREA(KOVA_BIT_STARTBR_RIDFLD, EDGE4)}},
    {"LINK INPUTMSG short",
     KOVA_FN_LINK,
     {OPT_NAME(KOVA_BIT_LINK_PROGRAM, "AREA"), OPT_AREA(KOVA_BIT_LINK_INPUTMSG, SHORT),
      OPT_HALF(KOVA_BIT_LINK_INPUTMSGLEN, 100)}},
    {"INQUIRE TASK TRANSACTION into the unmapped page", KOVA_FN_INQUIRE_TASK,
     {OPT_LIST(KOVA_OP_TRANSACTION, EDGE1)}},
    {"RETRIEVE INTO short", KOVA_FN_RETRIEVE, {OPT_AREA(KOVA_BIT_RETRIEVE_INTO, SHORT)}},
    {"ASSIGN APPLID into the unmapped page", KOVA_FN_ASSIGN, {OPT_LIST(KOVA_OP_APPLID, EDGE4)}},
    {"ADDRESS EIB into the unmapped page", KOVA_FN_ADDRESS, {OPT_LIST(KOVA_OP_EIB, EDGE4)}},
};

enum { CASES = (int)(sizeof cases / sizeof cases[0]) };

static char good[256] = "ACCT0001";
static int16_t goodLength = 64;
static const uint8_t abstime[8] = {0x00, 0x00, 0x03, 0x80, 0x00, 0x00, 0x00, 0x0C};

static void *areaOf(int bit, int16_t fn, enum where where, char *edge) {
    switch (where) {
    case NUL:
        return NULL;
    case SHORT:
        return edge - 10;
    case EDGE1:
        return edge - 1;
    case EDGE4:
        return edge - 4;
    default:
        if (fn == KOVA_FN_READQ_TS && bit == KOVA_BIT_READQ_TS_LENGTH) return &goodLength;
        if (fn == KOVA_FN_READQ_TD && bit == KOVA_BIT_READQ_TD_LENGTH) return &goodLength;
        if (fn == KOVA_FN_FORMATTIME && bit == KOVA_BIT_FORMATTIME_ABSTIME) return (void *)abstime;
        return good;
    }
}

static void run(const struct area_case *c, char *edge) {
    PinCA_ArgBlock b = kova_block(c->fn, 1u << KOVA_BIT_NOHANDLE);
    for (const struct option *o = c->options; o->kind != END; ++o) {
        if (o->kind == LISTED) {
            b.ArgTypes[b.ArgCount] = (int16_t)o->bit;
            kova_slot_set_ptr(b.ArgValues[b.ArgCount], areaOf(o->bit, c->fn, (enum where)o->value, edge));
            b.ArgCount++;
            continue;
        }
        b.OpMask |= 1u << o->bit;
        if (o->kind == NAME) kova_slot_set_name(b.ArgValues[o->bit], o->name);
        if (o->kind == HALF) kova_slot_set16(b.ArgValues[o->bit], (int16_t)o->value);
        if (o->kind == AREA)
            kova_slot_set_ptr(b.ArgValues[o->bit], areaOf(o->bit, c->fn, (enum where)o->value, edge));
    }
    kova_api_exec_c(&b);
}

/* After the bad areas: the same resources with good ones. */
static void goodAreas(const void *eib) {
    char into[64] = {0};
    int16_t length = sizeof into, count = 0, item = 0;
    utx_note("good.ts", (long)ts_write_aux(eib, "ARAUX", "kept", 4, &item, 0));
    utx_note("good.readts", (long)ts_read(eib, "ARAUX", 1, into, &length, &count));
    utx_note("good.td", (long)sample_writeq_td(eib, "ARTD", "kept"));
    sample_account a;
    utx_note("good.read", (long)sample_read_account(eib, "ACCT0001", &a, 0));
    utx_note("good.sync", (long)ts_syncpoint(eib, 0));
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char key[32], *edge = utx_unmapped_page();
    int n = (tran[2] - '0') * 10 + (tran[3] - '0');
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (strncmp(tran, "ARZZ", 4) == 0) {
        utx_note("cases", CASES);
        if (utx_await("t.go", 120)) goodAreas(eib);
        utx_note("good.done", 1);
        return;
    }
    if (edge == NULL || n < 0 || n >= CASES) return;
    if (cases[n].fn == KOVA_FN_RETRIEVE) {
        /* Started without data, the task starts itself again with 100 bytes of it. */
        snprintf(key, sizeof key, "%.4s.started", tran);
        if (!utx_await(key, 0)) {
            PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_START_FROM |
                                                             1u << KOVA_BIT_START_LENGTH | 1u << KOVA_BIT_NOHANDLE);
            kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], tran);
            kova_slot_set_ptr(b.ArgValues[KOVA_BIT_START_FROM], good);
            kova_slot_set16(b.ArgValues[KOVA_BIT_START_LENGTH], 100);
            kova_api_exec_c(&b);
            utx_note(key, (long)utx_resp(eib));
            return;
        }
    }
    snprintf(key, sizeof key, "%.4s.case", tran);
    utx_note_text(key, cases[n].what);
    snprintf(key, sizeof key, "%.4s.pid", tran);
    utx_note(key, (long)getpid());
    run(&cases[n], edge);
    snprintf(key, sizeof key, "%.4s.resp", tran);
    utx_note(key, (long)utx_resp(eib));
}
