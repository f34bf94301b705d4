/* The temporary-storage commands of the real-region test's programs, each answering its EIBRESP. */
#ifndef TSPROG_H
#define TSPROG_H

#include "kovanotes.h"

/* WRITEQ TS QUEUE(queue) FROM(data) LENGTH(length) ITEM(item) with the option bits more. */
static inline uint32_t ts_write_with(const void *eib, const char *queue, const void *data, int16_t length,
                                     int16_t *item, uint32_t more) {
    /* Each set bit marks an option as present, and the same bit number indexes its slot in
       ArgValues, so a bit set here needs its slot filled below. NOHANDLE brings an exceptional
       condition back as a response number instead of raising it; an abend such as AKCS still never
       returns to the caller. */
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_WRITEQ_TS, 1u << KOVA_BIT_WRITEQ_TS_QUEUE | 1u << KOVA_BIT_WRITEQ_TS_FROM |
                                          1u << KOVA_BIT_WRITEQ_TS_LENGTH | 1u << KOVA_BIT_WRITEQ_TS_ITEM |
                                          1u << KOVA_BIT_NOHANDLE | more);
    /* The ITEM bit is set on every write, so its slot needs a halfword even when the caller passes
       NULL; the item number is then dropped. A rewrite takes the number as input and must pass
       item, since own holds 0. */
    int16_t own = 0;
    kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITEQ_TS_QUEUE], queue);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TS_FROM], data);
    kova_slot_set16(b.ArgValues[KOVA_BIT_WRITEQ_TS_LENGTH], length);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TS_ITEM], item != NULL ? item : &own);
    kova_api_exec_c(&b);
    /* The response sits in the EIB, so it has to be taken before the next command replaces it. */
    return utx_resp(eib);
}

/* The same with MAIN, or with AUXILIARY. */
static inline uint32_t ts_write(const void *eib, const char *queue, const void *data, int16_t length,
                                int16_t *item, uint32_t more) {
    /* MAIN and AUXILIARY exclude each other, so more carries neither; REWRITE is what callers add
       through it. */
    return ts_write_with(eib, queue, data, length, item, more | 1u << KOVA_BIT_WRITEQ_TS_MAIN);
}
static inline uint32_t ts_write_aux(const void *eib, const char *queue, const void *data, int16_t length,
                                    int16_t *item, uint32_t more) {
    return ts_write_with(eib, queue, data, length, item, more | 1u << KOVA_BIT_WRITEQ_TS_AUXILIARY);
}

/* READQ TS QUEUE(queue) INTO(into) LENGTH(size in, length out) NUMITEMS(count), ITEM(item) or NEXT (0). */
static inline uint32_t ts_read(const void *eib, const char *queue, int16_t item, char *into, int16_t *length,
                               int16_t *count) {
    /* Exactly one of ITEM and NEXT is set. Items are numbered from 1, which leaves 0 free to mean
       the next one. */
    PinCA_ArgBlock b = kova_block(
        KOVA_FN_READQ_TS, 1u << KOVA_BIT_READQ_TS_QUEUE | 1u << KOVA_BIT_READQ_TS_INTO |
                              1u << KOVA_BIT_READQ_TS_LENGTH | 1u << KOVA_BIT_READQ_TS_NUMITEMS |
                              1u << KOVA_BIT_NOHANDLE |
                              (item != 0 ? 1u << KOVA_BIT_READQ_TS_ITEM : 1u << KOVA_BIT_READQ_TS_NEXT));
    kova_slot_set_name(b.ArgValues[KOVA_BIT_READQ_TS_QUEUE], queue);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_INTO], into);
    /* LENGTH goes by address here, unlike in WRITEQ, because the command reads the buffer's size
       from it and stores the item's length back. */
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_LENGTH], length);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_NUMITEMS], count);
    if (item != 0) kova_slot_set16(b.ArgValues[KOVA_BIT_READQ_TS_ITEM], item);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* Reads the next item of queue and notes "key=resp:text". */
static inline void ts_note_next(const void *eib, const char *queue, const char *key) {
    /* Offering 63 of the 64 zeroed bytes keeps a NUL at the end for the %s below. */
    char into[64] = {0}, text[96];
    int16_t length = (int16_t)(sizeof into - 1), count = 0;
    uint32_t resp = ts_read(eib, queue, 0, into, &length, &count);
    snprintf(text, sizeof text, "%u:%s", (unsigned)resp, resp == 0 ? into : "");
    utx_note_text(key, text);
}

/* For a recoverable queue the delete belongs to the unit of work, so it is final only once that
   commits. */
static inline uint32_t ts_delete(const void *eib, const char *queue) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_DELETEQ_TS, 1u << KOVA_BIT_DELETEQ_TS_QUEUE | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_DELETEQ_TS_QUEUE], queue);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* Reads item (0: the next) of queue into a buffer of size bytes and notes "key=resp:length:text:count". */
static inline void ts_note_item(const void *eib, const char *queue, int16_t item, int16_t size,
                                const char *key) {
    /* size may be at most 64, the size of into. */
    char into[64] = {0}, text[128];
    int16_t length = size, count = 0;
    uint32_t resp = ts_read(eib, queue, item, into, &length, &count);
    /* Response 22 (LENGERR) still delivers the part that fitted, so its text is noted too; other
       errors leave the text empty. Reading the 9-byte "n3-longer", third of three items, with size
       4 notes "22:9:n3-l:3". The precision stops a full buffer that has no NUL, and the zero fill
       ends a shorter item. */
    snprintf(text, sizeof text, "%u:%d:%.*s:%d", (unsigned)resp, (int)length,
             resp == 0 || resp == 22 ? size : 0, into, (int)count);
    utx_note_text(key, text);
}

/* SYNCPOINT, or SYNCPOINT ROLLBACK. */
static inline uint32_t ts_syncpoint(const void *eib, int rollback) {
    /* ROLLBACK is a bare flag without a slot; it undoes the recoverable work done since the last
       syncpoint. */
    PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, 1u << KOVA_BIT_NOHANDLE |
                                                         (rollback ? 1u << KOVA_BIT_SYNCPOINT_ROLLBACK : 0));
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* Without an interval the transaction is due at once, but as a task of its own: response 0 says
   only that the START was accepted, so callers await a note to learn how far it got. */
static inline uint32_t ts_start(const void *eib, const char *tranid) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], tranid);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* START TRANSID(tranid) REQID(reqid) INTERVAL(one hour) FROM(data), with PROTECT when protect. */
static inline uint32_t ts_start_later(const void *eib, const char *tranid, const char *reqid,
                                      const char *data, int protect) {
    /* Packed decimal hhmmss with its sign in the last half-byte: digits 0010000 and sign C are
       01:00:00. */
    static const uint8_t hour[4] = {0x00, 0x01, 0x00, 0x0C};
    /* With PROTECT the START takes effect only when the caller's unit of work commits, so a
       syncpoint has to follow. */
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_START_REQID |
                                      1u << KOVA_BIT_START_INTERVAL | 1u << KOVA_BIT_START_FROM |
                                      1u << KOVA_BIT_START_LENGTH | 1u << KOVA_BIT_NOHANDLE |
                                      (protect ? 1u << KOVA_BIT_START_PROTECT : 0));
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], tranid);
    /* The request's name also names the queue that keeps the data, which is how TSR2 and TSR3 read
       it back. */
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_REQID], reqid);
    memcpy(b.ArgValues[KOVA_BIT_START_INTERVAL], hour, 4);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_START_FROM], data);
    /* The length leaves out the NUL: "kept" is sent as 4 bytes. */
    kova_slot_set16(b.ArgValues[KOVA_BIT_START_LENGTH], (int16_t)strlen(data));
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* INQUIRE REQID(reqid): its EIBRESP. */
static inline uint32_t ts_inquire_reqid(const void *eib, const char *reqid) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_REQID, 1u << KOVA_BIT_NOHANDLE);
    /* REQID is no option bit but an argument appended after those in the block. ArgCount indexes
       both its type and its value, so it is raised only after both are stored. */
    b.ArgTypes[b.ArgCount] = KOVA_OP_REQID;
    kova_slot_set_name(b.ArgValues[b.ArgCount], reqid);
    b.ArgCount++;
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

#endif
