/* Front ends in region A and their back ends in region B over the peer-to-peer executive (A's connection
 * WXB, wexa_tcp). DTXA and DTXB exchange 100 records each way, SEND INVITE and RECEIVE, then CONVERSE, and
 * the back end ends with SEND LAST; DTCA and DTCB make a CONFIRM round trip at sync level 1 and end with
 * SEND LAST CONFIRM; DTLA and DTLB a record of 32767 bytes each way ("l.intact", "lb.intact"); DTAB
 * abends after its first RECEIVE; DTKB receives and then waits (its region is
 * killed, or its partner is lost and the test says "kb.go": it RECEIVEs again, "kb.resp", "kb.errcd");
 * DTNA and DTNB one CONVERSE, SEND LAST WAIT and FREE on both sides; DTIA and DTIB the
 * ISSUE commands both ways and EXTRACT PROCESS (with the front end's PIP list); DTJA and DTJB the back end's ISSUE ABEND;
 * DTSA and DTSB one unit of work at SYNCLEVEL 2: the back end writes B's recoverable queue DTQB, the front
 * end A's DTQA and takes a SYNCPOINT (ROLLBACK with KOVATEST_DTS=rollback; ISSUE PREPARE before it with
 * KOVATEST_DTS=prepare, "s.prepare"), the back end syncpoints as its
 * RECEIVE asks, and DTQA's first item is read in the front end's next unit of work ("s.check"). Each front end notes its commands' responses, indicators
 * and EIBERRCD under its prefix; each back end what it received. */
#include "kovanotes.h"

static const uint8_t *eibOf;

static uint32_t resp(void) {
    return utx_resp(eibOf);
}

static int raised(unsigned at) {
    return eibOf[at] == 0xFF;
}

static uint32_t errcd(void) {
    return (uint32_t)eibOf[KOVA_EIB_ERRCD] << 24 | (uint32_t)eibOf[KOVA_EIB_ERRCD + 1] << 16 |
           (uint32_t)eibOf[KOVA_EIB_ERRCD + 2] << 8 | eibOf[KOVA_EIB_ERRCD + 3];
}

static void noteKey(const char *prefix, const char *key, long value) {
    char name[64];
    snprintf(name, sizeof name, "%s.%s", prefix, key);
    utx_note(name, value);
}

/* ALLOCATE SYSID(WXB) and CONNECT PROCESS of the back end at sync level sync, with the PIP list pips of
 * pipLength bytes when given: CONNECT's response. */
static uint32_t startWith(const char *prefix, const char *backEnd, int16_t sync, uint8_t *convid,
                          const uint8_t *pips, int16_t pipLength) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_ALLOCATE, 1u << KOVA_BIT_ALLOCATE_SYSID | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_ALLOCATE_SYSID], "WXB");
    kova_api_exec_c(&b);
    memcpy(convid, eibOf + KOVA_EIB_RSRCE, 4);
    noteKey(prefix, "alloc", (long)resp());
    b = kova_block(KOVA_FN_CONNECT_PROCESS,
                   1u << KOVA_BIT_CONNECT_PROCESS_CONVID | 1u << KOVA_BIT_CONNECT_PROCESS_PROCNAME |
                       1u << KOVA_BIT_CONNECT_PROCESS_PROCLENGTH | 1u << KOVA_BIT_CONNECT_PROCESS_SYNCLEVEL |
                       1u << KOVA_BIT_NOHANDLE |
                       (pips != NULL ? 1u << KOVA_BIT_CONNECT_PROCESS_PIPLIST | 1u << KOVA_BIT_CONNECT_PROCESS_PIPLENGTH : 0));
    memcpy(b.ArgValues[KOVA_BIT_CONNECT_PROCESS_CONVID], convid, 4);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_CONNECT_PROCESS_PROCNAME], backEnd);
    kova_slot_set16(b.ArgValues[KOVA_BIT_CONNECT_PROCESS_PROCLENGTH], 4);
    kova_slot_set16(b.ArgValues[KOVA_BIT_CONNECT_PROCESS_SYNCLEVEL], sync);
    if (pips != NULL) {
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_CONNECT_PROCESS_PIPLIST], pips);
        kova_slot_set16(b.ArgValues[KOVA_BIT_CONNECT_PROCESS_PIPLENGTH], pipLength);
    }
    kova_api_exec_c(&b);
    noteKey(prefix, "connect", (long)resp());
    return resp();
}

static uint32_t start(const char *prefix, const char *backEnd, int16_t sync, uint8_t *convid) {
    return startWith(prefix, backEnd, sync, convid, NULL, 0);
}

/* SEND of length bytes of data with the option bits more on convid (the principal facility when NULL). */
static uint32_t sendBytes(const uint8_t *convid, uint32_t more, const void *data, int16_t length) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SEND, 1u << KOVA_BIT_NOHANDLE | more |
                                                    (convid != NULL ? 1u << KOVA_BIT_SEND_CONVID : 0) |
                                                    (data != NULL ? 1u << KOVA_BIT_SEND_FROM | 1u << KOVA_BIT_SEND_LENGTH : 0));
    if (convid != NULL) memcpy(b.ArgValues[KOVA_BIT_SEND_CONVID], convid, 4);
    if (data != NULL) {
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_SEND_FROM], data);
        kova_slot_set16(b.ArgValues[KOVA_BIT_SEND_LENGTH], length);
    }
    kova_api_exec_c(&b);
    return resp();
}

static uint32_t send(const uint8_t *convid, uint32_t more, const char *data) {
    return sendBytes(convid, more, data, data != NULL ? (int16_t)strlen(data) : 0);
}

/* RECEIVE of at most *length bytes into on convid or the principal facility; *length becomes the record's. */
static uint32_t receiveBytes(const uint8_t *convid, void *into, int16_t *length) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_RECEIVE, 1u << KOVA_BIT_RECEIVE_INTO | 1u << KOVA_BIT_RECEIVE_LENGTH |
                                                       1u << KOVA_BIT_NOHANDLE |
                                                       (convid != NULL ? 1u << KOVA_BIT_RECEIVE_CONVID : 0));
    if (convid != NULL) memcpy(b.ArgValues[KOVA_BIT_RECEIVE_CONVID], convid, 4);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RECEIVE_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RECEIVE_LENGTH], length);
    kova_api_exec_c(&b);
    return resp();
}

/* RECEIVE into (room bytes, NUL-terminated after the record) on convid or the principal facility. */
static uint32_t receive(const uint8_t *convid, char *into, int16_t room) {
    int16_t length = (int16_t)(room - 1);
    uint32_t rc;
    memset(into, 0, (size_t)room);
    rc = receiveBytes(convid, into, &length);
    if (length >= 0 && length < room) into[length] = '\0';
    return rc;
}


static uint32_t converse(const uint8_t *convid, const char *from, char *into, int16_t room) {
    int16_t length = (int16_t)(room - 1);
    PinCA_ArgBlock b = kova_block(KOVA_FN_CONVERSE, 1u << KOVA_BIT_CONVERSE_CONVID | 1u << KOVA_BIT_CONVERSE_FROM |
                                                        1u << KOVA_BIT_CONVERSE_FROMLENGTH | 1u << KOVA_BIT_CONVERSE_INTO |
                                                        1u << KOVA_BIT_CONVERSE_TOLENGTH | 1u << KOVA_BIT_NOHANDLE);
    memcpy(b.ArgValues[KOVA_BIT_CONVERSE_CONVID], convid, 4);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_CONVERSE_FROM], from);
    kova_slot_set16(b.ArgValues[KOVA_BIT_CONVERSE_FROMLENGTH], (int16_t)strlen(from));
    memset(into, 0, (size_t)room);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_CONVERSE_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_CONVERSE_TOLENGTH], &length);
    kova_api_exec_c(&b);
    if (length >= 0 && length < room) into[length] = '\0';
    return resp();
}

static void issue(int16_t fn, const uint8_t *convid) {
    PinCA_ArgBlock b = kova_block(fn, 1u << KOVA_BIT_NOHANDLE | (convid != NULL ? 1u << KOVA_BIT_FREE_CONVID : 0));
    if (convid != NULL) memcpy(b.ArgValues[KOVA_BIT_FREE_CONVID], convid, 4);
    kova_api_exec_c(&b);
}

/* The longest record a SEND carries, 32767 bytes of a pattern that repeats every 253 bytes: more than one
 * logical record holds, so it travels as two. */
enum { LONG_RECORD = 32767 };
static uint8_t longSent[LONG_RECORD], longGot[LONG_RECORD];

static void fillLong(void) {
    int i;
    for (i = 0; i < LONG_RECORD; ++i)
        longSent[i] = (uint8_t)(i % 253);
}

/* RECEIVE of a long record on convid (or the principal facility): 1 when all of it arrived as sent. */
static long receiveLong(const uint8_t *convid) {
    int16_t length = LONG_RECORD;
    memset(longGot, 0, sizeof longGot);
    if (receiveBytes(convid, longGot, &length) != 0) return 0;
    return length == LONG_RECORD && memcmp(longGot, longSent, LONG_RECORD) == 0;
}

/* DTLA sends DTLB a long record with the turn; DTLB checks it and answers with another, SEND LAST. */
static void longRecords(void) {
    uint8_t conv[4];
    char end[8];
    int i;
    fillLong();
    if (start("l", "DTLB", 0, conv) != 0) return;
    utx_note("l.send", (long)sendBytes(conv, 1u << KOVA_BIT_SEND_INVITE, longSent, LONG_RECORD));
    utx_note("l.intact", receiveLong(conv));
    /* The end may come after the record. */
    for (i = 0; i < 3 && !raised(KOVA_EIB_FREE); ++i)
        receive(conv, end, sizeof end);
    utx_note("l.free", raised(KOVA_EIB_FREE));
    issue(KOVA_FN_FREE, conv);
}

static void longRecordsBack(void) {
    fillLong();
    utx_note("lb.intact", receiveLong(NULL));
    utx_note("lb.send", (long)sendBytes(NULL, 1u << KOVA_BIT_SEND_LAST | 1u << KOVA_BIT_SEND_WAIT, longSent,
                                         LONG_RECORD));
}

/* 100 records each way: 50 by SEND INVITE and RECEIVE, 50 by CONVERSE; then the back end's end. */
static void records(void) {
    uint8_t conv[4];
    char want[32], got[64];
    long good = 0, bad = 0;
    int i;
    if (start("x", "DTXB", 0, conv) != 0) return;
    for (i = 0; i < 100; ++i) {
        uint32_t rc;
        char from[32];
        snprintf(from, sizeof from, "front %d", i);
        snprintf(want, sizeof want, "back %d", i);
        if (i < 50) {
            rc = send(conv, 1u << KOVA_BIT_SEND_INVITE, from);
            if (rc == 0) rc = receive(conv, got, sizeof got);
        } else {
            rc = converse(conv, from, got, sizeof got);
        }
        if (rc == 0 && strcmp(got, want) == 0 && raised(KOVA_EIB_COMPL) && (i == 99 || !raised(KOVA_EIB_RECV)))
            ++good;
        else
            ++bad;
    }
    /* The last record may come before its end: RECEIVE until the conversation is freed. */
    for (i = 0; i < 3 && !raised(KOVA_EIB_FREE); ++i)
        receive(conv, got, sizeof got);
    utx_note("x.good", good);
    utx_note("x.bad", bad);
    utx_note("x.free", raised(KOVA_EIB_FREE));
    issue(KOVA_FN_FREE, conv);
    utx_note("x.freed", (long)resp());
}

static void recordsBack(void) {
    char got[64], want[32], reply[32];
    long good = 0;
    int i;
    for (i = 0; i < 100; ++i) {
        snprintf(want, sizeof want, "front %d", i);
        snprintf(reply, sizeof reply, "back %d", i);
        if (receive(NULL, got, sizeof got) == 0 && strcmp(got, want) == 0 && !raised(KOVA_EIB_RECV)) ++good;
        send(NULL, i < 99 ? 1u << KOVA_BIT_SEND_INVITE : 1u << KOVA_BIT_SEND_LAST, reply);
    }
    utx_note("xb.good", good);
}

/* SEND CONFIRM, then SEND LAST CONFIRM, at sync level 1. */
static void confirms(void) {
    uint8_t conv[4];
    if (start("c", "DTCB", 1, conv) != 0) return;
    utx_note("c.confirm", (long)send(conv, 1u << KOVA_BIT_SEND_CONFIRM, "are you there"));
    utx_note("c.last", (long)send(conv, 1u << KOVA_BIT_SEND_LAST | 1u << KOVA_BIT_SEND_CONFIRM, "goodbye"));
}

static void confirmsBack(void) {
    char got[64];
    int i;
    for (i = 1; i <= 2; ++i) {
        char key[32];
        const uint32_t rc = receive(NULL, got, sizeof got);
        snprintf(key, sizeof key, "cb.%d", i);
        /* the response, then CONF and FREE as two bits */
        utx_note(key, (long)rc * 10 + raised(KOVA_EIB_CONF) * 2 + raised(KOVA_EIB_FREE));
        issue(KOVA_FN_ISSUE_CONFIRMATION, NULL);
        snprintf(key, sizeof key, "cb.%d.confirmed", i);
        utx_note(key, (long)resp());
    }
}

/* SEND INVITE and RECEIVE: what the RECEIVE ends with, its EIBERRCD and how long it took. */
static void expectEnd(const char *prefix, const char *backEnd) {
    uint8_t conv[4];
    char got[64];
    long began;
    uint32_t rc;
    if (start(prefix, backEnd, 0, conv) != 0) return;
    noteKey(prefix, "invite", (long)send(conv, 1u << KOVA_BIT_SEND_INVITE, "anything"));
    began = utx_seconds();
    rc = receive(conv, got, sizeof got);
    noteKey(prefix, "seconds", utx_seconds() - began);
    noteKey(prefix, "errcd", (long)errcd());
    noteKey(prefix, "free", raised(KOVA_EIB_FREE));
    noteKey(prefix, "resp", (long)rc);
}

static void abendBack(void) {
    char got[64];
    PinCA_ArgBlock b;
    receive(NULL, got, sizeof got);
    b = kova_block(KOVA_FN_ABEND, 1u << KOVA_BIT_ABEND_ABCODE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_ABEND_ABCODE], "DTAB");
    kova_api_exec_c(&b);
}

static void killedBack(void) {
    char got[64];
    receive(NULL, got, sizeof got);
    utx_note("kb.started", 1);
    /* Outside any command until the test says "kb.go" (when its partner was lost meanwhile). */
    if (!utx_await("kb.go", 600)) return;
    utx_note("kb.resp", (long)receive(NULL, got, sizeof got));
    utx_note("kb.errcd", (long)errcd());
}

static void again(void) {
    uint8_t conv[4];
    char got[64];
    if (start("n", "DTNB", 0, conv) != 0) return;
    utx_note("n.resp", (long)converse(conv, "again", got, sizeof got));
    utx_note("n.match", strcmp(got, "again?") == 0 && raised(KOVA_EIB_FREE));
    issue(KOVA_FN_FREE, conv);
    utx_note("n.freed", (long)resp());
}

static void againBack(void) {
    char got[64];
    receive(NULL, got, sizeof got);
    strcat(got, "?");
    send(NULL, 1u << KOVA_BIT_SEND_LAST | 1u << KOVA_BIT_SEND_WAIT, got);
    issue(KOVA_FN_FREE, NULL);
    utx_note("nb.freed", (long)resp());
}

/* What a command ended with: its response, EIBERR and EIBSIG as bits, and EIBERRCD. */
static void noteEnd(const char *key, uint32_t rc) {
    char name[64];
    utx_note(key, (long)rc * 100 + raised(KOVA_EIB_ERR) * 10 + raised(KOVA_EIB_SIG));
    snprintf(name, sizeof name, "%s.errcd", key);
    utx_note(name, (long)errcd());
}

/* The ISSUE commands between the regions: the back end's SIGNAL, ISSUE ERROR each way, then the front
 * end's ISSUE ABEND. */
static void issues(void) {
    uint8_t conv[4];
    char got[64];
    /* Two items; a program's first length is in the machine's order, the others big-endian. */
    static const uint8_t pips[] = {8, 0, 0, 0, 'K', 'O', 'V', 'A', 0, 9, 0, 0, 'P', 'I', 'P', '2', 'X'};
    if (startWith("i", "DTIB", 1, conv, pips, (int16_t)sizeof pips) != 0) return;
    send(conv, 1u << KOVA_BIT_SEND_WAIT, "one");
    if (!utx_await("ib.signalled", 30)) return;
    noteEnd("i.signal", send(conv, 0, "two"));
    issue(KOVA_FN_ISSUE_ERROR, conv);
    utx_note("i.error", (long)resp());
    send(conv, 1u << KOVA_BIT_SEND_INVITE, "three");
    noteEnd("i.theirs", receive(conv, got, sizeof got));
    receive(conv, got, sizeof got);
    utx_note("i.four", strcmp(got, "four") == 0 && !raised(KOVA_EIB_RECV));
    if (!utx_await("ib.waiting", 30)) return;
    issue(KOVA_FN_ISSUE_ABEND, conv);
    utx_note("i.abend", (long)resp());
}

static void issuesBack(void) {
    char name[33], got[64], hex[2 * 64 + 1];
    int16_t nameLength = -1, sync = -1, pipLength = -1;
    const uint8_t *pips = NULL;
    PinCA_ArgBlock b = kova_block(KOVA_FN_EXTRACT_PROCESS, 1u << KOVA_BIT_NOHANDLE | 1u << KOVA_BIT_EXTRACT_PROCESS_PROCNAME |
                                                               1u << KOVA_BIT_EXTRACT_PROCESS_PROCLENGTH |
                                                               1u << KOVA_BIT_EXTRACT_PROCESS_SYNCLEVEL |
                                                               1u << KOVA_BIT_EXTRACT_PROCESS_PIPLIST |
                                                               1u << KOVA_BIT_EXTRACT_PROCESS_PIPLENGTH);
    memset(name, 0, sizeof name);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_EXTRACT_PROCESS_PROCNAME], name);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_EXTRACT_PROCESS_PROCLENGTH], &nameLength);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_EXTRACT_PROCESS_SYNCLEVEL], &sync);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_EXTRACT_PROCESS_PIPLIST], &pips);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_EXTRACT_PROCESS_PIPLENGTH], &pipLength);
    kova_api_exec_c(&b);
    if (nameLength > 0 && nameLength < 33) name[nameLength] = '\0';
    utx_note_text("ib.procname", name);
    utx_note("ib.sync", sync);
    utx_note("ib.piplength", pipLength);
    hex[0] = '\0';
    for (int16_t i = 0; pips != NULL && i < pipLength && i < 64; ++i)
        snprintf(hex + 2 * i, 3, "%02x", pips[i]);
    utx_note_text("ib.piplist", hex);
    receive(NULL, got, sizeof got);
    issue(KOVA_FN_ISSUE_SIGNAL, NULL);
    utx_note("ib.signal", (long)resp());
    utx_note("ib.signalled", 1);
    receive(NULL, got, sizeof got); /* "two" */
    noteEnd("ib.error", receive(NULL, got, sizeof got));
    receive(NULL, got, sizeof got);
    utx_note("ib.three", strcmp(got, "three") == 0 && !raised(KOVA_EIB_RECV));
    issue(KOVA_FN_ISSUE_ERROR, NULL);
    send(NULL, 1u << KOVA_BIT_SEND_INVITE, "four");
    utx_note("ib.waiting", 1);
    noteEnd("ib.abend", receive(NULL, got, sizeof got));
}

/* The back end's ISSUE ABEND reaches the front end's RECEIVE. */
static void theirAbend(void) {
    uint8_t conv[4];
    char got[64];
    if (start("j", "DTJB", 0, conv) != 0) return;
    send(conv, 1u << KOVA_BIT_SEND_INVITE, "x");
    noteEnd("j.abend", receive(conv, got, sizeof got));
}

static void theirAbendBack(void) {
    char got[64];
    receive(NULL, got, sizeof got);
    issue(KOVA_FN_ISSUE_ABEND, NULL);
    utx_note("jb.abend", (long)resp());
}

static uint32_t syncpoint(int rollback) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, (rollback ? 1u << KOVA_BIT_SYNCPOINT_ROLLBACK : 0) |
                                                         1u << KOVA_BIT_NOHANDLE);
    kova_api_exec_c(&b);
    return resp();
}

/* READQ TS (item 1) or WRITEQ TS of queue: the response. */
static uint32_t queue(int write, const char *name) {
    char item[8] = "item";
    int16_t length = 4;
    PinCA_ArgBlock b =
        write ? kova_block(KOVA_FN_WRITEQ_TS, 1u << KOVA_BIT_WRITEQ_TS_QUEUE | 1u << KOVA_BIT_WRITEQ_TS_FROM |
                                                  1u << KOVA_BIT_WRITEQ_TS_LENGTH | 1u << KOVA_BIT_NOHANDLE)
              : kova_block(KOVA_FN_READQ_TS, 1u << KOVA_BIT_READQ_TS_QUEUE | 1u << KOVA_BIT_READQ_TS_INTO |
                                                 1u << KOVA_BIT_READQ_TS_LENGTH | 1u << KOVA_BIT_READQ_TS_ITEM |
                                                 1u << KOVA_BIT_NOHANDLE);
    if (write) {
        kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITEQ_TS_QUEUE], name);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TS_FROM], item);
        kova_slot_set16(b.ArgValues[KOVA_BIT_WRITEQ_TS_LENGTH], 4);
    } else {
        kova_slot_set_name(b.ArgValues[KOVA_BIT_READQ_TS_QUEUE], name);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_INTO], item);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_LENGTH], &length);
        kova_slot_set16(b.ArgValues[KOVA_BIT_READQ_TS_ITEM], 1);
    }
    kova_api_exec_c(&b);
    return resp();
}

static void syncpoints(void) {
    uint8_t conv[4];
    const char *mode = getenv("KOVATEST_DTS");
    const int rollback = mode != NULL && strcmp(mode, "rollback") == 0;
    if (start("s", "DTSB", 2, conv) != 0) return;
    utx_note("s.send", (long)send(conv, 0, "write"));
    utx_note("s.local", (long)queue(1, "DTQA"));
    /* The conversation ends with the unit of work that commits: a backout leaves it to the next one. */
    if (!rollback) utx_note("s.last", (long)send(conv, 1u << KOVA_BIT_SEND_LAST, NULL));
    if (mode != NULL && strcmp(mode, "prepare") == 0) {
        issue(KOVA_FN_ISSUE_PREPARE, conv);
        utx_note("s.prepare", (long)resp());
    }
    utx_note("s.sync", (long)syncpoint(rollback));
    if (rollback) {
        utx_note("s.last", (long)send(conv, 1u << KOVA_BIT_SEND_LAST, NULL));
        utx_note("s.end", (long)syncpoint(0));
    }
    utx_note("s.check", (long)queue(0, "DTQA"));
}

/* The front end's syncpoint reaches a RECEIVE as a request to syncpoint, its backout as one to back out:
 * with the record, or on the RECEIVE after it. */
static void syncpointsBack(void) {
    char got[64];
    int sync, rolledBack, freed;
    utx_note("sb.receive", (long)receive(NULL, got, sizeof got));
    sync = raised(KOVA_EIB_SYNC);
    rolledBack = raised(KOVA_EIB_SYNRB);
    freed = raised(KOVA_EIB_FREE);
    utx_note("sb.write", (long)queue(1, "DTQB"));
    if (!sync && !rolledBack) {
        utx_note("sb.asked", (long)receive(NULL, got, sizeof got));
        sync = raised(KOVA_EIB_SYNC);
        rolledBack = raised(KOVA_EIB_SYNRB);
        freed = raised(KOVA_EIB_FREE);
    }
    utx_note("sb.sync", sync);
    utx_note("sb.rolledback", rolledBack);
    utx_note("sb.syncpoint", (long)syncpoint(!sync));
    if (!freed) {
        /* After a backout the front end ends the conversation in a unit of work with nothing to commit. */
        utx_note("sb.next", (long)receive(NULL, got, sizeof got));
        freed = raised(KOVA_EIB_FREE) && raised(KOVA_EIB_SYNC);
        utx_note("sb.nextsync", (long)syncpoint(0));
    }
    utx_note("sb.free", freed);
    issue(KOVA_FN_FREE, NULL);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    eibOf = (const uint8_t *)eib;
    if (strncmp(tran, "DTXA", 4) == 0)
        records();
    else if (strncmp(tran, "DTLA", 4) == 0)
        longRecords();
    else if (strncmp(tran, "DTLB", 4) == 0)
        longRecordsBack();
    else if (strncmp(tran, "DTXB", 4) == 0)
        recordsBack();
    else if (strncmp(tran, "DTCA", 4) == 0)
        confirms();
    else if (strncmp(tran, "DTCB", 4) == 0)
        confirmsBack();
    else if (strncmp(tran, "DTAA", 4) == 0)
        expectEnd("a", "DTAB");
    else if (strncmp(tran, "DTAB", 4) == 0)
        abendBack();
    else if (strncmp(tran, "DTKA", 4) == 0)
        expectEnd("k", "DTKB");
    else if (strncmp(tran, "DTKB", 4) == 0)
        killedBack();
    else if (strncmp(tran, "DTNA", 4) == 0)
        again();
    else if (strncmp(tran, "DTNB", 4) == 0)
        againBack();
    else if (strncmp(tran, "DTIA", 4) == 0)
        issues();
    else if (strncmp(tran, "DTIB", 4) == 0)
        issuesBack();
    else if (strncmp(tran, "DTJA", 4) == 0)
        theirAbend();
    else if (strncmp(tran, "DTJB", 4) == 0)
        theirAbendBack();
    else if (strncmp(tran, "DTSA", 4) == 0)
        syncpoints();
    else if (strncmp(tran, "DTSB", 4) == 0)
        syncpointsBack();
}
