/* The commands the sample programs use, each a function over one argument block that answers its EIBRESP
 * (every command is issued with NOHANDLE), and the record of the ACCOUNTS file. Plain C over kova_api.h
 * only, for C and C++ programs alike. */
#ifndef KOVA_SAMPLE_H
#define KOVA_SAMPLE_H

#include "kova_api.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A record of ACCOUNTS: the 8-byte key, the owner and the balance in 10 digits, 34 bytes in all. */
typedef struct sample_account {
    char number[8];
    char owner[16];
    char balance[10];
} sample_account;

static inline uint32_t sample_exec(PinCA_ArgBlock *b, const void *eib) {
    b->OpMask |= 1u << KOVA_BIT_NOHANDLE;
    kova_api_exec_c(b);
    return kova_eib_word(eib, KOVA_EIB_RESP);
}

/* WRITEQ TD QUEUE(queue) FROM(text) LENGTH(strlen(text)). */
static inline uint32_t sample_writeq_td(const void *eib, const char *queue, const char *text) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_WRITEQ_TD, 1u << KOVA_BIT_WRITEQ_TD_QUEUE | 1u << KOVA_BIT_WRITEQ_TD_FROM |
                                          1u << KOVA_BIT_WRITEQ_TD_LENGTH);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITEQ_TD_QUEUE], queue);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TD_FROM], text);
    kova_slot_set16(b.ArgValues[KOVA_BIT_WRITEQ_TD_LENGTH], (int16_t)strlen(text));
    return sample_exec(&b, eib);
}

/* WRITE OPERATOR TEXT(text) TEXTLENGTH(strlen(text)): a line on CSMT with the time, the region and the
 * terminal before the text (at most 120 characters). */
static inline uint32_t sample_write_operator(const void *eib, const char *text) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_WRITE_OPERATOR, 1u << KOVA_BIT_WRITE_OPERATOR_TEXT |
                                                              1u << KOVA_BIT_WRITE_OPERATOR_TEXTLENGTH);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITE_OPERATOR_TEXT], text);
    kova_slot_set32(b.ArgValues[KOVA_BIT_WRITE_OPERATOR_TEXTLENGTH], (int32_t)strlen(text));
    return sample_exec(&b, eib);
}

/* WRITEQ TS QUEUE(queue) FROM(text) LENGTH(strlen(text)) MAIN. */
static inline uint32_t sample_writeq_ts(const void *eib, const char *queue, const char *text) {
    int16_t item = 0;
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_WRITEQ_TS, 1u << KOVA_BIT_WRITEQ_TS_QUEUE | 1u << KOVA_BIT_WRITEQ_TS_FROM |
                                          1u << KOVA_BIT_WRITEQ_TS_LENGTH | 1u << KOVA_BIT_WRITEQ_TS_ITEM |
                                          1u << KOVA_BIT_WRITEQ_TS_MAIN);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITEQ_TS_QUEUE], queue);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TS_FROM], text);
    kova_slot_set16(b.ArgValues[KOVA_BIT_WRITEQ_TS_LENGTH], (int16_t)strlen(text));
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TS_ITEM], &item);
    return sample_exec(&b, eib);
}

/* READQ TS QUEUE(queue) INTO(into) LENGTH(size - 1, then the item's length) NEXT; into is terminated. */
static inline uint32_t sample_readq_ts_next(const void *eib, const char *queue, char *into, int16_t size) {
    int16_t length = (int16_t)(size - 1);
    uint32_t resp;
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_READQ_TS, 1u << KOVA_BIT_READQ_TS_QUEUE | 1u << KOVA_BIT_READQ_TS_INTO |
                                         1u << KOVA_BIT_READQ_TS_LENGTH | 1u << KOVA_BIT_READQ_TS_NEXT);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_READQ_TS_QUEUE], queue);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_LENGTH], &length);
    resp = sample_exec(&b, eib);
    into[resp == 0 && length >= 0 && length < size ? length : 0] = 0;
    return resp;
}

/* DELETEQ TS QUEUE(queue). */
static inline uint32_t sample_deleteq_ts(const void *eib, const char *queue) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_DELETEQ_TS, 1u << KOVA_BIT_DELETEQ_TS_QUEUE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_DELETEQ_TS_QUEUE], queue);
    return sample_exec(&b, eib);
}

/* An interval of seconds (under an hour) as INTERVAL takes it: the packed decimal digits 0HHMMSS and the
 * sign nibble C. */
static inline void sample_interval(PinCA_Slot slot, int seconds) {
    const int m = seconds / 60 % 60, s = seconds % 60;
    const uint8_t packed[4] = {0, (uint8_t)(m / 10), (uint8_t)((m % 10) << 4 | s / 10),
                               (uint8_t)((s % 10) << 4 | 0x0C)};
    memcpy(slot, packed, 4);
}

/* START TRANSID(tranid) INTERVAL(seconds). */
static inline uint32_t sample_start_after(const void *eib, const char *tranid, int seconds) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_START_INTERVAL);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], tranid);
    sample_interval(b.ArgValues[KOVA_BIT_START_INTERVAL], seconds);
    return sample_exec(&b, eib);
}

/* DELAY INTERVAL(seconds). */
static inline uint32_t sample_delay(const void *eib, int seconds) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_DELAY, 1u << KOVA_BIT_DELAY_INTERVAL);
    sample_interval(b.ArgValues[KOVA_BIT_DELAY_INTERVAL], seconds);
    return sample_exec(&b, eib);
}

/* READ FILE(file) INTO(into) RIDFLD(number) of an account record, with UPDATE when asked. */
static inline uint32_t sample_read_file(const void *eib, const char *file, const char *number,
                                        sample_account *into, int update) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_READ, 1u << KOVA_BIT_READ_FILE | 1u << KOVA_BIT_READ_INTO |
                                     1u << KOVA_BIT_READ_RIDFLD | (update ? 1u << KOVA_BIT_READ_UPDATE : 0));
    kova_slot_set_name(b.ArgValues[KOVA_BIT_READ_FILE], file);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_RIDFLD], number);
    return sample_exec(&b, eib);
}

/* READ FILE('ACCOUNTS') INTO(into) RIDFLD(number), with UPDATE when asked. */
static inline uint32_t sample_read_account(const void *eib, const char *number, sample_account *into,
                                           int update) {
    return sample_read_file(eib, "ACCOUNTS", number, into, update);
}

/* REWRITE FILE(file) FROM(record) of the account record read for update. */
static inline uint32_t sample_rewrite_file(const void *eib, const char *file, const sample_account *record) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_REWRITE, 1u << KOVA_BIT_REWRITE_FILE | 1u << KOVA_BIT_REWRITE_FROM |
                                                       1u << KOVA_BIT_REWRITE_LENGTH);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_REWRITE_FILE], file);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_REWRITE_FROM], record);
    kova_slot_set16(b.ArgValues[KOVA_BIT_REWRITE_LENGTH], (int16_t)sizeof *record);
    return sample_exec(&b, eib);
}

/* REWRITE FILE('ACCOUNTS') FROM(record) of the record read for update. */
static inline uint32_t sample_rewrite_account(const void *eib, const sample_account *record) {
    return sample_rewrite_file(eib, "ACCOUNTS", record);
}

/* LINK PROGRAM(program) COMMAREA(area) LENGTH(length): a program defined remote (RemoteSysId) runs in
 * its region by function shipping, and the COMMAREA comes back as it left it. */
static inline uint32_t sample_link(const void *eib, const char *program, void *area, int16_t length) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_LINK, 1u << KOVA_BIT_LINK_PROGRAM | 1u << KOVA_BIT_LINK_COMMAREA |
                                                    1u << KOVA_BIT_LINK_LENGTH);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_PROGRAM], program);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_LINK_COMMAREA], area);
    kova_slot_set16(b.ArgValues[KOVA_BIT_LINK_LENGTH], length);
    return sample_exec(&b, eib);
}

/* ABEND ABCODE(code): the task ends here and its unit of work backs out; the call does not come back. */
static inline void sample_abend(const char *code) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_ABEND, 1u << KOVA_BIT_ABEND_ABCODE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_ABEND_ABCODE], code);
    kova_api_exec_c(&b);
}

/* SYNCPOINT. */
static inline uint32_t sample_syncpoint(const void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, 0);
    return sample_exec(&b, eib);
}

/* SEND TEXT FROM(text) LENGTH(strlen(text)) ERASE FREEKB: the text on the task's terminal. */
static inline uint32_t sample_send_text(const void *eib, const char *text) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_SEND_TEXT, 1u << KOVA_BIT_SEND_TEXT_FROM | 1u << KOVA_BIT_SEND_TEXT_LENGTH |
                                          1u << KOVA_BIT_SEND_TEXT_ERASE | 1u << KOVA_BIT_SEND_TEXT_FREEKB);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_SEND_TEXT_FROM], text);
    kova_slot_set16(b.ArgValues[KOVA_BIT_SEND_TEXT_LENGTH], (int16_t)strlen(text));
    return sample_exec(&b, eib);
}

/* ALLOCATE SYSID(sysid): a conversation on that connection, its id (EIBRSRCE's first 4 bytes) in convid. */
static inline uint32_t sample_allocate(const void *eib, const char *sysid, char convid[4]) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_ALLOCATE, 1u << KOVA_BIT_ALLOCATE_SYSID);
    uint32_t resp;
    kova_slot_set_name(b.ArgValues[KOVA_BIT_ALLOCATE_SYSID], sysid);
    resp = sample_exec(&b, eib);
    memcpy(convid, (const char *)eib + KOVA_EIB_RSRCE, 4);
    return resp;
}

/* CONNECT PROCESS CONVID(convid) PROCNAME(process) PROCLENGTH(strlen(process)) SYNCLEVEL(level): the
 * partner's transaction process starts as the conversation's back end. */
static inline uint32_t sample_connect_process(const void *eib, const char convid[4], const char *process,
                                              int16_t level) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_CONNECT_PROCESS, 1u << KOVA_BIT_CONNECT_PROCESS_CONVID |
                                                               1u << KOVA_BIT_CONNECT_PROCESS_PROCNAME |
                                                               1u << KOVA_BIT_CONNECT_PROCESS_PROCLENGTH |
                                                               1u << KOVA_BIT_CONNECT_PROCESS_SYNCLEVEL);
    memcpy(b.ArgValues[KOVA_BIT_CONNECT_PROCESS_CONVID], convid, 4);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_CONNECT_PROCESS_PROCNAME], process);
    kova_slot_set16(b.ArgValues[KOVA_BIT_CONNECT_PROCESS_PROCLENGTH], (int16_t)strlen(process));
    kova_slot_set16(b.ArgValues[KOVA_BIT_CONNECT_PROCESS_SYNCLEVEL], level);
    return sample_exec(&b, eib);
}

/* SEND [CONVID(convid)] FROM(text) LENGTH(strlen(text)) with the options (1u << KOVA_BIT_SEND_INVITE: the
 * turn goes to the partner; 1u << KOVA_BIT_SEND_LAST: the conversation ends). Without convid, on the
 * task's principal facility: a back end's conversation with its front end. */
static inline uint32_t sample_send(const void *eib, const char *convid, const char *text, uint32_t options) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_SEND, 1u << KOVA_BIT_SEND_FROM | 1u << KOVA_BIT_SEND_LENGTH | options |
                                     (convid != NULL ? 1u << KOVA_BIT_SEND_CONVID : 0));
    if (convid != NULL) memcpy(b.ArgValues[KOVA_BIT_SEND_CONVID], convid, 4);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_SEND_FROM], text);
    kova_slot_set16(b.ArgValues[KOVA_BIT_SEND_LENGTH], (int16_t)strlen(text));
    return sample_exec(&b, eib);
}

/* RECEIVE [CONVID(convid)] INTO(into) LENGTH: at most size - 1 bytes, ended by a zero byte. */
static inline uint32_t sample_receive(const void *eib, const char *convid, char *into, int16_t size) {
    int16_t length = (int16_t)(size - 1);
    uint32_t resp;
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_RECEIVE, 1u << KOVA_BIT_RECEIVE_INTO | 1u << KOVA_BIT_RECEIVE_LENGTH |
                                        (convid != NULL ? 1u << KOVA_BIT_RECEIVE_CONVID : 0));
    if (convid != NULL) memcpy(b.ArgValues[KOVA_BIT_RECEIVE_CONVID], convid, 4);
    memset(into, 0, (size_t)size);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RECEIVE_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RECEIVE_LENGTH], &length);
    resp = sample_exec(&b, eib);
    into[length >= 0 && length < size ? length : size - 1] = 0;
    return resp;
}

/* FREE CONVID(convid): the conversation's end on this side. */
static inline uint32_t sample_free(const void *eib, const char convid[4]) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_FREE, 1u << KOVA_BIT_FREE_CONVID);
    memcpy(b.ArgValues[KOVA_BIT_FREE_CONVID], convid, 4);
    return sample_exec(&b, eib);
}

static inline long sample_balance(const sample_account *a) {
    char digits[sizeof a->balance + 1];
    memcpy(digits, a->balance, sizeof a->balance);
    digits[sizeof a->balance] = 0;
    return strtol(digits, NULL, 10);
}

/* 0 when balance does not fit in the record's 10 digits. */
static inline int sample_set_balance(sample_account *a, long balance) {
    char digits[24];
    if (snprintf(digits, sizeof digits, "%010ld", balance) != (int)sizeof a->balance) return 0;
    memcpy(a->balance, digits, sizeof a->balance);
    return 1;
}

#ifdef __cplusplus
}
#endif

#endif
