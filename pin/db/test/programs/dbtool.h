/* What a debug tool gives the configuration entry: the configure record (kind -1) as the tool lays it out,
 * by offset, and a note of what came back. */
#ifndef DBTOOL_H
#define DBTOOL_H

#include "kovanotes.h"

#include <stdint.h>

enum {
    DB_REQUEST_SIZE = 3908,
    DB_TYPE = 0,
    DB_SWITCH = 4,
    DB_STATUS = 8,
    DB_MASK = 12,
    DB_CONFIGURED = 14,
    DB_STARTED = 16,
    DB_MESSAGE_COUNT = 36,
    DB_MESSAGES = 38,
    DB_MESSAGE_SIZE = 159,
    DB_USER = 3536,
    DB_TRAN = 3572,
    DB_TRAN_PID = 3580,
    DB_PROGRAM = 3584,
    DB_PROGRAM_PID = 3596,
    DB_DISPLAY = 3600,
    DB_TRANSACTION_BIT = 8,
    DB_PROGRAM_BIT = 16,
};

static inline void db_set16(unsigned char *r, int at, uint16_t v) {
    memcpy(r + at, &v, 2);
}
static inline void db_set32(unsigned char *r, int at, uint32_t v) {
    memcpy(r + at, &v, 4);
}
static inline uint16_t db_get16(const unsigned char *r, int at) {
    uint16_t v;
    memcpy(&v, r + at, 2);
    return v;
}
static inline uint32_t db_get32(const unsigned char *r, int at) {
    uint32_t v;
    memcpy(&v, r + at, 4);
    return v;
}

/* Sends the configure record r and notes its outcome as name.configured, name.started, name.status,
 * name.count and name.message (the first message text). */
static inline void db_configure(unsigned char *r, const char *name) {
    char key[64];
    kova_api_debug_config(-1, r);
    snprintf(key, sizeof key, "%s.configured", name);
    utx_note(key, (long)db_get16(r, DB_CONFIGURED));
    snprintf(key, sizeof key, "%s.started", name);
    utx_note(key, (long)db_get16(r, DB_STARTED));
    snprintf(key, sizeof key, "%s.status", name);
    utx_note(key, (long)db_get32(r, DB_STATUS));
    snprintf(key, sizeof key, "%s.count", name);
    utx_note(key, (long)db_get16(r, DB_MESSAGE_COUNT));
    if (db_get16(r, DB_MESSAGE_COUNT) > 0) {
        char text[DB_MESSAGE_SIZE + 1];
        memcpy(text, r + DB_MESSAGES, DB_MESSAGE_SIZE);
        text[DB_MESSAGE_SIZE] = '\0';
        snprintf(key, sizeof key, "%s.message", name);
        utx_note_text(key, text);
    }
}

/* A switch-on (sw 0) of transaction tran and program program (either may be NULL) for user. */
static inline void db_switch(unsigned char *r, uint32_t sw, const char *tran, const char *program,
                             const char *display, const char *user) {
    memset(r, 0, DB_REQUEST_SIZE);
    db_set32(r, DB_SWITCH, sw);
    db_set16(r, DB_MASK, (uint16_t)((tran ? DB_TRANSACTION_BIT : 0) | (program ? DB_PROGRAM_BIT : 0)));
    if (tran) strcpy((char *)r + DB_TRAN, tran);
    if (program) strcpy((char *)r + DB_PROGRAM, program);
    if (display) strcpy((char *)r + DB_DISPLAY, display);
    if (user) strcpy((char *)r + DB_USER, user);
}

#endif
