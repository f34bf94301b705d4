/* A debug tool as a transaction (DBON): "TRAN PID" in the region's environment (KOVA_DBON) switches debugging
 * on for transaction TRAN under the user this task runs under and names kovadbg PID as the debugger that
 * serves it (doc/diagnosis.md). It writes the outcome on CSMT. The region must allow debugging, and its
 * processes run with KOVA_NATIVE_DEBUGGER=1. */
#include "sample.h"

/* The configure record of kova_api_debug_config(-1, ...), by offset. */
enum {
    REQUEST_SIZE = 3908,
    AT_TYPE = 0,   /* 0 switch on or off, 1 the debuggers the tool started */
    AT_SWITCH = 4, /* 0 on */
    AT_STATUS = 8, /* 2 once a message was added */
    AT_MASK = 12,
    AT_CONFIGURED = 14,
    AT_STARTED = 16,
    AT_MESSAGE_COUNT = 36,
    AT_MESSAGES = 38,
    MESSAGE_SIZE = 159,
    AT_USER = 3536,
    AT_TRAN = 3572,
    AT_TRAN_PID = 3580,
    AT_DISPLAY = 3600,
    TRANSACTION_BIT = 8,
};

static void set16(unsigned char *r, int at, uint16_t v) {
    memcpy(r + at, &v, sizeof v);
}
static void set32(unsigned char *r, int at, uint32_t v) {
    memcpy(r + at, &v, sizeof v);
}
static uint32_t get32(const unsigned char *r, int at) {
    uint32_t v;
    memcpy(&v, r + at, sizeof v);
    return v;
}

/* The record for transaction tran of user: a switch-on, or the pid update naming debugger pid. */
static void request(unsigned char *r, uint32_t type, const char *tran, const char *user, uint32_t pid) {
    memset(r, 0, REQUEST_SIZE);
    set32(r, AT_TYPE, type);
    set16(r, AT_MASK, TRANSACTION_BIT);
    memcpy(r + AT_TRAN, tran, strlen(tran));
    memcpy(r + AT_USER, user, strlen(user));
    if (type == 0) {
        strcpy((char *)r + AT_DISPLAY, "127.0.0.1:8001"); /* a native debugger takes no display */
    } else {
        set16(r, AT_CONFIGURED, TRANSACTION_BIT);
        set16(r, AT_STARTED, TRANSACTION_BIT);
        set32(r, AT_TRAN_PID, pid);
    }
    kova_api_debug_config(-1, r);
}

/* The record's first message on CSMT, when it has one: whether it did. */
static int told(const void *eib, const unsigned char *r) {
    char line[MESSAGE_SIZE + 8];
    uint16_t count;
    memcpy(&count, r + AT_MESSAGE_COUNT, sizeof count);
    if (get32(r, AT_STATUS) != 2 || count == 0) return 0;
    snprintf(line, sizeof line, "DBON: %.*s", MESSAGE_SIZE, (const char *)r + AT_MESSAGES);
    sample_writeq_td(eib, "CSMT", line);
    return 1;
}

void main(const char *tranid, void *commarea, void *eib, uint32_t commlen, int16_t label) {
    static unsigned char r[REQUEST_SIZE];
    const char *input = getenv("KOVA_DBON");
    char tran[5] = {0}, user[9] = {0}, line[128];
    unsigned long pid = 0;
    PinCA_ArgBlock b;
    (void)tranid, (void)commarea, (void)commlen, (void)label;
    if (input == NULL || sscanf(input, "%4s %lu", tran, &pid) != 2 || pid == 0) {
        sample_writeq_td(eib, "CSMT", "DBON: KOVA_DBON names no TRAN PID (a transaction and the pid of kovadbg)");
        return;
    }
    /* INQUIRE TASK(this task's number) USERID: the user this task runs under (EIBTASKN is packed decimal,
     * its sign in the last half-byte). */
    {
        const uint8_t *e = (const uint8_t *)eib;
        uint64_t task = 0;
        for (int i = 0; i < 4; ++i) {
            task = task * 10 + (e[KOVA_EIB_TASKN + i] >> 4);
            if (i < 3) task = task * 10 + (e[KOVA_EIB_TASKN + i] & 0x0F);
        }
        b = kova_block(KOVA_FN_INQUIRE_TASK, 0);
        b.ArgTypes[b.ArgCount] = KOVA_OP_TASK;
        kova_slot_set64(b.ArgValues[b.ArgCount++], task);
        b.ArgTypes[b.ArgCount] = KOVA_OP_USERID;
        kova_slot_set64(b.ArgValues[b.ArgCount++], (uint64_t)(uintptr_t)user);
        sample_exec(&b, eib);
    }
    for (int i = 7; i >= 0 && (user[i] == ' ' || user[i] == '\0'); --i)
        user[i] = '\0';
    request(r, 0, tran, user, 0);
    if (told(eib, r)) return;
    request(r, 1, tran, user, (uint32_t)pid);
    if (told(eib, r)) return;
    snprintf(line, sizeof line, "DBON: transaction %s of user %s is debugged by kovadbg %lu", tran, user, pid);
    sample_writeq_td(eib, "CSMT", line);
}
