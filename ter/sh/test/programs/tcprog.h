/* What the terminal programs of the terminal shell's region tests share: the commands they issue, each with
 * NOHANDLE so that a condition comes back in EIBRESP, and the region's own calls of the test host. */
#ifndef TCPROG_H
#define TCPROG_H

#include "kovanotes.h"

#include <stdint.h>
#include <string.h>

static inline uint32_t tc_resp(const void *eib) {
    uint32_t r;
    memcpy(&r, (const uint8_t *)eib + KOVA_EIB_RESP, 4);
    return r;
}

/* EXEC SEND FROM(text) LENGTH(strlen) [WAIT]. */
static inline void tc_send(const char *text, int wait) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_SEND, 1u << KOVA_BIT_SEND_FROM | 1u << KOVA_BIT_SEND_LENGTH |
                                     (wait ? 1u << KOVA_BIT_SEND_WAIT : 0) | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_SEND_FROM], text);
    kova_slot_set16(b.ArgValues[KOVA_BIT_SEND_LENGTH], (int16_t)strlen(text));
    kova_api_exec_c(&b);
}

/* EXEC SEND TEXT FROM(text) LENGTH(strlen). */
static inline void tc_send_text(const char *text) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_SEND_TEXT, 1u << KOVA_BIT_SEND_TEXT_FROM | 1u << KOVA_BIT_SEND_TEXT_LENGTH);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_SEND_TEXT_FROM], text);
    kova_slot_set16(b.ArgValues[KOVA_BIT_SEND_TEXT_LENGTH], (int16_t)strlen(text));
    kova_api_exec_c(&b);
}

/* EXEC RECEIVE INTO(into) LENGTH(*length) [NOTRUNCATE] NOHANDLE. */
static inline void tc_receive(char *into, int16_t *length, int notruncate) {
    PinCA_ArgBlock b = kova_block(
        KOVA_FN_RECEIVE, 1u << KOVA_BIT_RECEIVE_INTO | 1u << KOVA_BIT_RECEIVE_LENGTH |
                             (notruncate ? 1u << KOVA_BIT_RECEIVE_NOTRUNCATE : 0) | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RECEIVE_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RECEIVE_LENGTH], length);
    kova_api_exec_c(&b);
}

/* EXEC CONVERSE FROM(text) FROMLENGTH INTO(into) TOLENGTH(*length) NOHANDLE. */
static inline void tc_converse(const char *text, char *into, int16_t *length) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_CONVERSE, 1u << KOVA_BIT_CONVERSE_FROM | 1u << KOVA_BIT_CONVERSE_FROMLENGTH |
                                         1u << KOVA_BIT_CONVERSE_INTO | 1u << KOVA_BIT_CONVERSE_TOLENGTH |
                                         1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_CONVERSE_FROM], text);
    kova_slot_set16(b.ArgValues[KOVA_BIT_CONVERSE_FROMLENGTH], (int16_t)strlen(text));
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_CONVERSE_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_CONVERSE_TOLENGTH], length);
    kova_api_exec_c(&b);
}

/* EXEC SEND MAP(map) MAPSET(set) [FROM(from)] NOHANDLE with the option bits more. */
static inline void tc_send_map(const char *map, const char *set, const void *from, uint32_t more) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_SEND_MAP, 1u << KOVA_BIT_SEND_MAP_MAP | 1u << KOVA_BIT_SEND_MAP_MAPSET |
                                         (from != NULL ? 1u << KOVA_BIT_SEND_MAP_FROM : 0) | more |
                                         1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_SEND_MAP_MAP], map);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_SEND_MAP_MAPSET], set);
    if (from != NULL) kova_slot_set_ptr(b.ArgValues[KOVA_BIT_SEND_MAP_FROM], from);
    kova_api_exec_c(&b);
}

/* EXEC RECEIVE MAP(map) MAPSET(set) INTO(into) NOHANDLE, or SET(pointer) when into is null. */
static inline void tc_receive_map(const char *map, const char *set, void *into, void *pointer) {
    const uint32_t area = into != NULL ? KOVA_BIT_RECEIVE_MAP_INTO : KOVA_BIT_RECEIVE_MAP_SET;
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_RECEIVE_MAP, 1u << KOVA_BIT_RECEIVE_MAP_MAP | 1u << KOVA_BIT_RECEIVE_MAP_MAPSET |
                                            1u << area | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_RECEIVE_MAP_MAP], map);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_RECEIVE_MAP_MAPSET], set);
    kova_slot_set_ptr(b.ArgValues[area], into != NULL ? into : pointer);
    kova_api_exec_c(&b);
}

static inline void tc_syncpoint(void) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, 0);
    kova_api_exec_c(&b);
}

/* EXEC RETURN [TRANSID(next)]. */
static inline void tc_return(const char *next) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_RETURN, next != NULL ? 1u << KOVA_BIT_RETURN_TRANSID : 0);
    if (next != NULL) kova_slot_set_name(b.ArgValues[KOVA_BIT_RETURN_TRANSID], next);
    kova_api_exec_c(&b);
}

#endif
