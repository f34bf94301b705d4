/* A front end over the peer-to-peer executive (connection WX01, wexa_tcp), its test scripting the partner's
 * answers. As DTPA: ALLOCATE and CONNECT PROCESS with a PIP list, the refusals of ALLOCATE and CONNECT
 * PROCESS, SEND INVITE, SEND WAIT, SEND CONFIRM at sync level 0, and a RECEIVE cut to 10 bytes; each
 * command's EIBRESP, state and indicators are noted. As DTPB: SEND with data while an INVITE waits, which
 * abends the task. As DTPC: a RECEIVE whose look-ahead finds the partner's error, the SEND that is told it,
 * and a RECEIVE of data of a kind not taken, which abends the task. As DTPK, a back end a partner attached:
 * SEND WAIT on its principal facility. As DTPD: RECEIVE NOTRUNCATE, then a second CONNECT PROCESS, which
 * abends the task. As DTPE: SEND CONFIRM WAIT, which abends the task before the conversation is looked up.
 * As DTPF: SEND LAST at sync level 2 and a SEND WAIT after it. As DTPG, DTPH and DTPI: the ISSUE commands,
 * FREE, WAIT CONVID and EXTRACT ATTRIBUTES on a front end; as DTPL, a back end: EXTRACT PROCESS. */
#include "kovanotes.h"

static const uint8_t *eibOf;

static uint32_t resp(void) {
    return utx_resp(eibOf);
}

static uint32_t allocate(const char *sysid, uint32_t *state, uint8_t *convid) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_ALLOCATE, 1u << KOVA_BIT_ALLOCATE_SYSID | 1u << KOVA_BIT_NOHANDLE |
                                                        (state != NULL ? 1u << KOVA_BIT_ALLOCATE_STATE : 0));
    kova_slot_set_name(b.ArgValues[KOVA_BIT_ALLOCATE_SYSID], sysid);
    if (state != NULL) kova_slot_set_ptr(b.ArgValues[KOVA_BIT_ALLOCATE_STATE], state);
    kova_api_exec_c(&b);
    memcpy(convid, eibOf + KOVA_EIB_RSRCE, 4);
    return resp();
}

static uint32_t connect(const uint8_t *convid, int16_t length, int16_t sync, const void *pips, int16_t pipLength,
                        uint32_t *state) {
    PinCA_ArgBlock b = kova_block(
        KOVA_FN_CONNECT_PROCESS,
        1u << KOVA_BIT_CONNECT_PROCESS_CONVID | 1u << KOVA_BIT_CONNECT_PROCESS_PROCNAME |
            1u << KOVA_BIT_CONNECT_PROCESS_PROCLENGTH | 1u << KOVA_BIT_CONNECT_PROCESS_SYNCLEVEL |
            1u << KOVA_BIT_NOHANDLE |
            (pips != NULL ? 1u << KOVA_BIT_CONNECT_PROCESS_PIPLIST | 1u << KOVA_BIT_CONNECT_PROCESS_PIPLENGTH : 0) |
            (state != NULL ? 1u << KOVA_BIT_CONNECT_PROCESS_STATE : 0));
    memcpy(b.ArgValues[KOVA_BIT_CONNECT_PROCESS_CONVID], convid, 4);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_CONNECT_PROCESS_PROCNAME], "PARTNER1PARTNER1PARTNER1PARTNER1P");
    kova_slot_set16(b.ArgValues[KOVA_BIT_CONNECT_PROCESS_PROCLENGTH], length);
    kova_slot_set16(b.ArgValues[KOVA_BIT_CONNECT_PROCESS_SYNCLEVEL], sync);
    if (pips != NULL) {
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_CONNECT_PROCESS_PIPLIST], pips);
        kova_slot_set16(b.ArgValues[KOVA_BIT_CONNECT_PROCESS_PIPLENGTH], pipLength);
    }
    if (state != NULL) kova_slot_set_ptr(b.ArgValues[KOVA_BIT_CONNECT_PROCESS_STATE], state);
    kova_api_exec_c(&b);
    return resp();
}

/* SEND on convid with the option bits more; data of length bytes unless NULL. */
static uint32_t send(const uint8_t *convid, uint32_t more, const void *data, int16_t length, uint32_t *state) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SEND, 1u << KOVA_BIT_SEND_CONVID | 1u << KOVA_BIT_NOHANDLE | more |
                                                    (data != NULL ? 1u << KOVA_BIT_SEND_FROM | 1u << KOVA_BIT_SEND_LENGTH : 0) |
                                                    (state != NULL ? 1u << KOVA_BIT_SEND_STATE : 0));
    memcpy(b.ArgValues[KOVA_BIT_SEND_CONVID], convid, 4);
    if (data != NULL) {
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_SEND_FROM], data);
        kova_slot_set16(b.ArgValues[KOVA_BIT_SEND_LENGTH], length);
    }
    if (state != NULL) kova_slot_set_ptr(b.ArgValues[KOVA_BIT_SEND_STATE], state);
    kova_api_exec_c(&b);
    return resp();
}

static void noteHex(const char *key, uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%X", (unsigned)value);
    utx_note_text(key, text);
}

static void frontEnd(void) {
    /* Two items: LL 7 in the machine's order (3 bytes of data), then LL 9 big-endian (5 bytes). */
    uint8_t pips[16] = {7, 0, 0, 0, 'A', 'B', 'C', 0, 9, 0, 0, 'D', 'E', 'F', 'G', 'H'};
    uint8_t one[4], two[4], other[4];
    uint32_t state = 99;
    char into[32];
    int16_t length = 10;
    PinCA_ArgBlock b;

    utx_note("alloc.resp", (long)allocate("WX01", &state, one));
    utx_note("alloc.state", (long)state);
    state = 99;
    utx_note("connect.resp", (long)connect(one, 8, 1, pips, 16, &state));
    utx_note("connect.state", (long)state);
    state = 99;
    utx_note("none.resp", (long)allocate("NONE", &state, other));
    utx_note("none.rcode1", (long)eibOf[KOVA_EIB_RCODE + 1]);
    utx_note("none.state", (long)state);
    utx_note("alloc2.resp", (long)allocate("WX01", NULL, two));
    utx_note("long.resp", (long)connect(two, 33, 0, NULL, 0, NULL));
    state = 99;
    utx_note("invite.resp", (long)send(one, 1u << KOVA_BIT_SEND_INVITE, "twenty bytes of data", 20, &state));
    utx_note("invite.state", (long)state);
    utx_note("wait.resp", (long)send(one, 1u << KOVA_BIT_SEND_WAIT, NULL, 0, NULL));
    utx_note("connect2.resp", (long)connect(two, 8, 0, NULL, 0, NULL));
    utx_note("confirm0.resp", (long)send(two, 1u << KOVA_BIT_SEND_CONFIRM, NULL, 0, NULL));
    utx_note("confirm0.rcode3", (long)eibOf[KOVA_EIB_RCODE + 3]);

    b = kova_block(KOVA_FN_RECEIVE, 1u << KOVA_BIT_RECEIVE_CONVID | 1u << KOVA_BIT_RECEIVE_INTO |
                                        1u << KOVA_BIT_RECEIVE_LENGTH | 1u << KOVA_BIT_NOHANDLE);
    memcpy(b.ArgValues[KOVA_BIT_RECEIVE_CONVID], one, 4);
    memset(into, 0, sizeof into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RECEIVE_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RECEIVE_LENGTH], &length);
    kova_api_exec_c(&b);
    utx_note("receive.resp", (long)resp());
    utx_note("receive.length", (long)length);
    utx_note("receive.bytes", (long)strlen(into));
    noteHex("receive.indicators", (uint32_t)(eibOf[KOVA_EIB_COMPL] == 0xFF) << 3 |
                                      (uint32_t)(eibOf[KOVA_EIB_RECV] == 0xFF) << 2 |
                                      (uint32_t)(eibOf[KOVA_EIB_EOC] == 0xFF) << 1 |
                                      (uint32_t)(eibOf[KOVA_EIB_FREE] == 0xFF));

    b = kova_block(KOVA_FN_CONVERSE, 1u << KOVA_BIT_CONVERSE_CONVID | 1u << KOVA_BIT_CONVERSE_FROM |
                                         1u << KOVA_BIT_CONVERSE_FROMLENGTH | 1u << KOVA_BIT_CONVERSE_INTO |
                                         1u << KOVA_BIT_CONVERSE_TOLENGTH | 1u << KOVA_BIT_NOHANDLE);
    memcpy(b.ArgValues[KOVA_BIT_CONVERSE_CONVID], two, 4);
    memset(into, 0, sizeof into);
    length = 10;
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_CONVERSE_FROM], "ping");
    kova_slot_set16(b.ArgValues[KOVA_BIT_CONVERSE_FROMLENGTH], 4);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_CONVERSE_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_CONVERSE_TOLENGTH], &length);
    kova_api_exec_c(&b);
    utx_note("converse.resp", (long)resp());
    utx_note("converse.length", (long)length);
    utx_note("converse.bytes", (long)strlen(into));
    noteHex("converse.indicators", (uint32_t)(eibOf[KOVA_EIB_COMPL] == 0xFF) << 3 |
                                       (uint32_t)(eibOf[KOVA_EIB_RECV] == 0xFF) << 2 |
                                       (uint32_t)(eibOf[KOVA_EIB_EOC] == 0xFF) << 1 |
                                       (uint32_t)(eibOf[KOVA_EIB_FREE] == 0xFF));
    utx_note("dtpa.done", 1);
}

/* RECEIVE into 10 bytes of room: the response, the EIBERR byte and the EIBERRCD word. */
static uint32_t receiveSome(const uint8_t *convid) {
    char into[32];
    int16_t length = 10;
    PinCA_ArgBlock b = kova_block(KOVA_FN_RECEIVE, 1u << KOVA_BIT_RECEIVE_CONVID | 1u << KOVA_BIT_RECEIVE_INTO |
                                                       1u << KOVA_BIT_RECEIVE_LENGTH | 1u << KOVA_BIT_NOHANDLE);
    memcpy(b.ArgValues[KOVA_BIT_RECEIVE_CONVID], convid, 4);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RECEIVE_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RECEIVE_LENGTH], &length);
    kova_api_exec_c(&b);
    return resp();
}

/* An error indication behind the data, held for the next command; then data of a kind not taken. */
static void heldError(void) {
    uint8_t one[4];
    uint32_t code;
    allocate("WX01", NULL, one);
    connect(one, 8, 1, NULL, 0, NULL);
    utx_note("held.receive", (long)receiveSome(one));
    utx_note("held.err", (long)eibOf[KOVA_EIB_ERR]);
    utx_note("held.send", (long)send(one, 0, "data", 4, NULL));
    utx_note("held.senderr", (long)eibOf[KOVA_EIB_ERR]);
    memcpy(&code, eibOf + KOVA_EIB_ERRCD, 4);
    noteHex("held.errcd", code);
    utx_note("held.done", 1);
    receiveSome(one);
    utx_note("held.after", 1); /* not reached: the task abends */
}

/* RECEIVE NOTRUNCATE of a record longer than the room; then CONNECT PROCESS again, which abends the task. */
static void noTruncate(void) {
    uint8_t one[4];
    char into[32];
    int16_t length = 10;
    PinCA_ArgBlock b;
    allocate("WX01", NULL, one);
    connect(one, 8, 1, NULL, 0, NULL);
    b = kova_block(KOVA_FN_RECEIVE, 1u << KOVA_BIT_RECEIVE_CONVID | 1u << KOVA_BIT_RECEIVE_INTO |
                                        1u << KOVA_BIT_RECEIVE_LENGTH | 1u << KOVA_BIT_RECEIVE_NOTRUNCATE |
                                        1u << KOVA_BIT_NOHANDLE);
    memcpy(b.ArgValues[KOVA_BIT_RECEIVE_CONVID], one, 4);
    memset(into, 0, sizeof into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RECEIVE_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RECEIVE_LENGTH], &length);
    kova_api_exec_c(&b);
    utx_note("whole.resp", (long)resp());
    utx_note("whole.length", (long)length);
    utx_note("whole.bytes", (long)strlen(into));
    utx_note("whole.compl", (long)eibOf[KOVA_EIB_COMPL]);
    utx_note("whole.done", 1);
    connect(one, 8, 1, NULL, 0, NULL);
    utx_note("whole.after", 1); /* not reached: the task abends */
}

/* SEND CONFIRM WAIT on a conversation the task does not have: the options are refused before any lookup. */
static void confirmAndWait(void) {
    const uint8_t none[4] = {1, 2, 3, 4};
    utx_note("both.sending", 1);
    send(none, 1u << KOVA_BIT_SEND_CONFIRM | 1u << KOVA_BIT_SEND_WAIT, NULL, 0, NULL);
    utx_note("both.after", 1); /* not reached: the task abends */
}

/* Sync level 2: SEND LAST is left to the syncpoint, a SEND WAIT after it refused. */
static void syncpointLevel(void) {
    uint8_t one[4];
    allocate("WX01", NULL, one);
    utx_note("sync2.connect", (long)connect(one, 8, 2, NULL, 0, NULL));
    utx_note("sync2.last", (long)send(one, 1u << KOVA_BIT_SEND_LAST, "bye", 3, NULL));
    utx_note("sync2.wait", (long)send(one, 1u << KOVA_BIT_SEND_WAIT, NULL, 0, NULL));
    utx_note("sync2.done", 1);
}

/* A back end: SEND WAIT of five bytes on its principal facility, no CONVID. */
static void backEnd(void) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SEND, 1u << KOVA_BIT_NOHANDLE | 1u << KOVA_BIT_SEND_FROM |
                                                    1u << KOVA_BIT_SEND_LENGTH | 1u << KOVA_BIT_SEND_WAIT);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_SEND_FROM], "hello");
    kova_slot_set16(b.ArgValues[KOVA_BIT_SEND_LENGTH], 5);
    kova_api_exec_c(&b);
    utx_note("back.resp", (long)resp());
    utx_note("back.done", 1);
}

static void dataWhileInviting(void) {
    uint8_t one[4];
    allocate("WX01", NULL, one);
    connect(one, 8, 1, NULL, 0, NULL);
    send(one, 1u << KOVA_BIT_SEND_INVITE, "first", 5, NULL);
    utx_note("dtpb.sent", 1);
    send(one, 0, "second", 6, NULL);
    utx_note("dtpb.after", 1); /* not reached: the task abends */
}

/* A command of function fn with CONVID (unless NULL) and STATE (unless NULL) at their usual option bits. */
static uint32_t onConv(uint32_t fn, const uint8_t *convid, uint32_t *state) {
    PinCA_ArgBlock b = kova_block(fn, 1u << KOVA_BIT_NOHANDLE | (convid != NULL ? 1u << KOVA_BIT_FREE_CONVID : 0) |
                                          (state != NULL ? 1u << KOVA_BIT_FREE_STATE : 0));
    if (convid != NULL) memcpy(b.ArgValues[KOVA_BIT_FREE_CONVID], convid, 4);
    if (state != NULL) kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FREE_STATE], state);
    kova_api_exec_c(&b);
    return resp();
}

static uint32_t errcd(void) {
    return (uint32_t)eibOf[KOVA_EIB_ERRCD] << 24 | (uint32_t)eibOf[KOVA_EIB_ERRCD + 1] << 16 |
           (uint32_t)eibOf[KOVA_EIB_ERRCD + 2] << 8 | eibOf[KOVA_EIB_ERRCD + 3];
}

/* The ISSUE commands' checks and verbs on a front end, EXTRACT ATTRIBUTES and PROCESS on an allocated
 * conversation, and ISSUE CONFIRMATION while an INVITE waits, which abends the task. */
static void issueCommands(void) {
    uint8_t one[4];
    uint32_t state = 99;
    allocate("WX01", NULL, one);
    utx_note("prep0.resp", (long)onConv(KOVA_FN_ISSUE_PREPARE, one, NULL));
    utx_note("att0.resp", (long)onConv(KOVA_FN_EXTRACT_ATTRIBUTES, one, &state));
    utx_note("att0.state", (long)state);
    utx_note("attnone.resp", (long)onConv(KOVA_FN_EXTRACT_ATTRIBUTES, one, NULL));
    utx_note("proc0.resp", (long)onConv(KOVA_FN_EXTRACT_PROCESS, one, NULL));
    connect(one, 8, 1, NULL, 0, NULL);
    utx_note("sig.resp", (long)onConv(KOVA_FN_ISSUE_SIGNAL, one, NULL));
    utx_note("prep1.resp", (long)onConv(KOVA_FN_ISSUE_PREPARE, one, NULL));
    utx_note("conf.resp", (long)onConv(KOVA_FN_ISSUE_CONFIRMATION, one, NULL));
    /* The partner's error report behind the data, held; in receive state ISSUE ERROR sends its own. */
    receiveSome(one);
    utx_note("err.resp", (long)onConv(KOVA_FN_ISSUE_ERROR, one, NULL));
    utx_note("err.err", (long)eibOf[KOVA_EIB_ERR]);
    utx_note("err.sig", (long)eibOf[KOVA_EIB_SIG]);
    noteHex("err.errcd", errcd());
    send(one, 1u << KOVA_BIT_SEND_INVITE, "x", 1, NULL);
    utx_note("issue.done", 1);
    onConv(KOVA_FN_ISSUE_CONFIRMATION, one, NULL);
    utx_note("issue.after", 1); /* not reached: the task abends */
}

/* ISSUE ABEND with a held failure and with a held backout, FREE after it, ISSUE PREPARE at sync level 2
 * after SEND INVITE, and WAIT CONVID before CONNECT PROCESS, which abends the task. */
static void issueAbend(void) {
    uint8_t one[4], two[4], three[4], four[4];
    uint32_t state = 99;
    allocate("WX01", NULL, one);
    connect(one, 8, 1, NULL, 0, NULL);
    receiveSome(one);
    utx_note("abfail.resp", (long)onConv(KOVA_FN_ISSUE_ABEND, one, NULL));
    utx_note("abfail.free", (long)eibOf[KOVA_EIB_FREE]);
    allocate("WX01", NULL, two);
    connect(two, 8, 1, NULL, 0, NULL);
    receiveSome(two);
    utx_note("abback.resp", (long)onConv(KOVA_FN_ISSUE_ABEND, two, &state));
    utx_note("abback.err", (long)eibOf[KOVA_EIB_ERR]);
    utx_note("abback.state", (long)state);
    state = 99;
    utx_note("abfree.resp", (long)onConv(KOVA_FN_FREE, two, &state));
    utx_note("abfree.state", (long)state);
    allocate("WX01", NULL, three);
    connect(three, 8, 2, NULL, 0, NULL);
    send(three, 1u << KOVA_BIT_SEND_INVITE, "x", 1, NULL);
    utx_note("prep2.resp", (long)onConv(KOVA_FN_ISSUE_PREPARE, three, NULL));
    allocate("WX01", NULL, four);
    utx_note("abend.done", 1);
    onConv(KOVA_FN_WAIT_CONVID, four, NULL);
    utx_note("abend.after", 1); /* not reached: the task abends */
}

/* FREE and WAIT CONVID in each state that decides what they send; FREE in receive state abends the task. */
static void freeAndWait(void) {
    uint8_t a[4], b[4], c[4], d[4], e[4], f[4];
    uint32_t state = 99;
    allocate("WX01", NULL, a);
    utx_note("free0.resp", (long)onConv(KOVA_FN_FREE, a, &state));
    utx_note("free0.state", (long)state);
    utx_note("gone.resp", (long)onConv(KOVA_FN_WAIT_CONVID, a, NULL));
    allocate("WX01", NULL, b);
    connect(b, 8, 2, NULL, 0, NULL);
    send(b, 0, "x", 1, NULL);
    utx_note("free2.resp", (long)onConv(KOVA_FN_FREE, b, NULL));
    utx_note("free2.rcode3", (long)eibOf[KOVA_EIB_RCODE + 3]);
    send(b, 1u << KOVA_BIT_SEND_LAST, "y", 1, NULL);
    utx_note("wait2.resp", (long)onConv(KOVA_FN_WAIT_CONVID, b, NULL));
    allocate("WX01", NULL, c);
    connect(c, 8, 1, NULL, 0, NULL);
    send(c, 1u << KOVA_BIT_SEND_LAST, "z", 1, NULL);
    state = 99;
    utx_note("wait1.resp", (long)onConv(KOVA_FN_WAIT_CONVID, c, &state));
    utx_note("wait1.state", (long)state);
    allocate("WX01", NULL, d);
    connect(d, 8, 1, NULL, 0, NULL);
    receiveSome(d);
    utx_note("freed.free", (long)eibOf[KOVA_EIB_FREE]);
    utx_note("freed.resp", (long)onConv(KOVA_FN_FREE, d, NULL));
    allocate("WX01", NULL, e);
    connect(e, 8, 1, NULL, 0, NULL);
    utx_note("failed.resp", (long)onConv(KOVA_FN_FREE, e, NULL));
    utx_note("failed.gone", (long)onConv(KOVA_FN_ISSUE_SIGNAL, e, NULL));
    allocate("WX01", NULL, f);
    connect(f, 8, 1, NULL, 0, NULL);
    receiveSome(f);
    utx_note("free.done", 1);
    onConv(KOVA_FN_FREE, f, NULL);
    utx_note("free.after", 1); /* not reached: the task abends */
}

/* A back end: EXTRACT PROCESS on its principal facility, twice with PIPLIST, then PIPLIST without
 * PIPLENGTH, which abends the task. */
static void extractProcess(void) {
    char name[33];
    int16_t nameLength = -1, sync = -1, pipLength = -1, pipLength2 = -1;
    void *pips = (void *)1, *pips2 = (void *)2;
    PinCA_ArgBlock b = kova_block(KOVA_FN_EXTRACT_PROCESS,
                                  1u << KOVA_BIT_NOHANDLE | 1u << KOVA_BIT_EXTRACT_PROCESS_PROCNAME |
                                      1u << KOVA_BIT_EXTRACT_PROCESS_PROCLENGTH | 1u << KOVA_BIT_EXTRACT_PROCESS_SYNCLEVEL |
                                      1u << KOVA_BIT_EXTRACT_PROCESS_PIPLIST | 1u << KOVA_BIT_EXTRACT_PROCESS_PIPLENGTH);
    memset(name, 0, sizeof name);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_EXTRACT_PROCESS_PROCNAME], name);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_EXTRACT_PROCESS_PROCLENGTH], &nameLength);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_EXTRACT_PROCESS_SYNCLEVEL], &sync);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_EXTRACT_PROCESS_PIPLIST], &pips);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_EXTRACT_PROCESS_PIPLENGTH], &pipLength);
    kova_api_exec_c(&b);
    utx_note("proc.resp", (long)resp());
    utx_note_text("proc.name", name);
    utx_note("proc.namelength", (long)nameLength);
    utx_note("proc.sync", (long)sync);
    utx_note("proc.piplength", (long)pipLength);
    b = kova_block(KOVA_FN_EXTRACT_PROCESS, 1u << KOVA_BIT_NOHANDLE | 1u << KOVA_BIT_EXTRACT_PROCESS_PIPLIST |
                                                1u << KOVA_BIT_EXTRACT_PROCESS_PIPLENGTH);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_EXTRACT_PROCESS_PIPLIST], &pips2);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_EXTRACT_PROCESS_PIPLENGTH], &pipLength2);
    kova_api_exec_c(&b);
    utx_note("proc.same", (long)(pips == pips2 && pipLength == pipLength2));
    utx_note("proc.done", 1);
    b = kova_block(KOVA_FN_EXTRACT_PROCESS, 1u << KOVA_BIT_NOHANDLE | 1u << KOVA_BIT_EXTRACT_PROCESS_PIPLIST);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_EXTRACT_PROCESS_PIPLIST], &pips2);
    kova_api_exec_c(&b);
    utx_note("proc.after", 1); /* not reached: the task abends */
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    eibOf = (const uint8_t *)eib;
    if (strncmp(tran, "DTPB", 4) == 0)
        dataWhileInviting();
    else if (strncmp(tran, "DTPC", 4) == 0)
        heldError();
    else if (strncmp(tran, "DTPK", 4) == 0)
        backEnd();
    else if (strncmp(tran, "DTPD", 4) == 0)
        noTruncate();
    else if (strncmp(tran, "DTPE", 4) == 0)
        confirmAndWait();
    else if (strncmp(tran, "DTPF", 4) == 0)
        syncpointLevel();
    else if (strncmp(tran, "DTPG", 4) == 0)
        issueCommands();
    else if (strncmp(tran, "DTPH", 4) == 0)
        issueAbend();
    else if (strncmp(tran, "DTPI", 4) == 0)
        freeAndWait();
    else if (strncmp(tran, "DTPL", 4) == 0)
        extractProcess();
    else
        frontEnd();
}
