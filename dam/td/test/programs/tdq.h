/* The queue commands of the intrapartition region test's programs: each returns EIBRESP. */
#ifndef TDQ_H
#define TDQ_H

#include "kovanotes.h"

static inline uint32_t tdq_write(const void *eib, const char *queue, const char *data, int16_t length) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_WRITEQ_TD, 1u << KOVA_BIT_WRITEQ_TD_QUEUE | 1u << KOVA_BIT_WRITEQ_TD_FROM |
                                          1u << KOVA_BIT_WRITEQ_TD_LENGTH | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITEQ_TD_QUEUE], queue);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TD_FROM], data);
    kova_slot_set16(b.ArgValues[KOVA_BIT_WRITEQ_TD_LENGTH], length);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* READQ TD INTO(into) LENGTH(*length), NOSUSPEND when asked. */
static inline uint32_t tdq_read(const void *eib, const char *queue, char *into, int16_t *length,
                                int nosuspend) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_READQ_TD, 1u << KOVA_BIT_READQ_TD_QUEUE | 1u << KOVA_BIT_READQ_TD_INTO |
                                         1u << KOVA_BIT_READQ_TD_LENGTH | 1u << KOVA_BIT_NOHANDLE |
                                         (nosuspend ? 1u << KOVA_BIT_READQ_TD_NOSUSPEND : 0u));
    kova_slot_set_name(b.ArgValues[KOVA_BIT_READQ_TD_QUEUE], queue);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TD_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TD_LENGTH], length);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

static inline uint32_t tdq_delete(const void *eib, const char *queue) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_DELETEQ_TD, 1u << KOVA_BIT_DELETEQ_TD_QUEUE | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_DELETEQ_TD_QUEUE], queue);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

static inline uint32_t tdq_syncpoint(const void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, 1u << KOVA_BIT_NOHANDLE);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

static inline uint32_t tdq_rollback(const void *eib) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_SYNCPOINT, 1u << KOVA_BIT_NOHANDLE | 1u << KOVA_BIT_SYNCPOINT_ROLLBACK);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* READQ TD of queue noted as "key=resp:text". */
static inline void tdq_note_read(const void *eib, const char *queue, const char *key) {
    char into[64] = {0}, text[96];
    int16_t length = (int16_t)(sizeof into - 1);
    uint32_t resp = tdq_read(eib, queue, into, &length, 0);
    snprintf(text, sizeof text, "%u:%s", (unsigned)resp, resp == 0 ? into : "");
    utx_note_text(key, text);
}

static inline uint32_t tdq_start(const void *eib, const char *tranid) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], tranid);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* A pending start as a browse of INQUIRE REQID gives it: its request id, its transaction and its time to go.
 */
struct tdq_pending {
    char reqid[9], transid[5];
    uint32_t hours, minutes, seconds;
};

/* INQUIRE REQID START or END (op KOVA_OP_START or KOVA_OP_END). */
static inline void tdq_browse_starts(int op) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_REQID, 1u << KOVA_BIT_NOHANDLE);
    b.ArgTypes[b.ArgCount++] = (uint16_t)op;
    kova_api_exec_c(&b);
}

/* INQUIRE REQID NEXT into p: its EIBRESP (not 0 past the last). */
static inline uint32_t tdq_next_start(const void *eib, struct tdq_pending *p) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_REQID, 1u << KOVA_BIT_NOHANDLE);
    memset(p, 0, sizeof *p);
    b.ArgTypes[b.ArgCount] = KOVA_OP_REQID;
    kova_slot_set_ptr(b.ArgValues[b.ArgCount++], p->reqid);
    b.ArgTypes[b.ArgCount++] = KOVA_OP_NEXT;
    b.ArgTypes[b.ArgCount++] = KOVA_OP_AFTER;
    b.ArgTypes[b.ArgCount] = KOVA_OP_TRANSID;
    kova_slot_set_ptr(b.ArgValues[b.ArgCount++], p->transid);
    b.ArgTypes[b.ArgCount] = KOVA_OP_HOURS;
    kova_slot_set_ptr(b.ArgValues[b.ArgCount++], &p->hours);
    b.ArgTypes[b.ArgCount] = KOVA_OP_MINUTES;
    kova_slot_set_ptr(b.ArgValues[b.ArgCount++], &p->minutes);
    b.ArgTypes[b.ArgCount] = KOVA_OP_SECONDS;
    kova_slot_set_ptr(b.ArgValues[b.ArgCount++], &p->seconds);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* Browses the pending starts and notes "key=count:seconds" for those of tranid: how many, and the time
 * to go of the last one. */
static inline void tdq_note_starts(const void *eib, const char *tranid, const char *key) {
    char text[48];
    struct tdq_pending p;
    int count = 0;
    uint32_t last = 0;
    tdq_browse_starts(KOVA_OP_START);
    while (tdq_next_start(eib, &p) == 0)
        if (memcmp(p.transid, tranid, 4) == 0) {
            ++count;
            last = p.hours * 3600 + p.minutes * 60 + p.seconds;
        }
    tdq_browse_starts(KOVA_OP_END);
    snprintf(text, sizeof text, "%d:%u", count, (unsigned)last);
    utx_note_text(key, text);
}

#endif
