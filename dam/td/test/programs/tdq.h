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

#endif
