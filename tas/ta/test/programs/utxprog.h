/* Application programs of the real-region tests: C shared objects whose entry "main" takes the five
 * arguments of a program call, written against the installed kova_api.h only. They report key=value lines
 * through kovanotes.h. */
#ifndef UTXPROG_H
#define UTXPROG_H

#include "kovalist.h"

/* A text of n bytes, not terminated. */
static inline void utx_note_chars(const char *key, const void *chars, size_t n) {
    char text[64];
    if (n >= sizeof text) n = sizeof text - 1;
    memcpy(text, chars, n);
    text[n] = '\0';
    utx_note_text(key, text);
}

/* The EIB fields a command sets: EIBFN as 4 hexadecimal digits, EIBRESP, EIBRCODE's first byte. */
static inline void utx_note_eib(const char *prefix, const void *eib) {
    const uint8_t *e = (const uint8_t *)eib;
    char key[64], fn[8];
    snprintf(fn, sizeof fn, "%02X%02X", e[KOVA_EIB_FN], e[KOVA_EIB_FN + 1]);
    snprintf(key, sizeof key, "%s.eibfn", prefix);
    utx_note_text(key, fn);
    snprintf(key, sizeof key, "%s.resp", prefix);
    utx_note(key, (long)kova_eib_word(eib, KOVA_EIB_RESP));
    snprintf(key, sizeof key, "%s.rcode", prefix);
    utx_note(key, e[KOVA_EIB_RCODE]);
}

/* The number of a task of transaction tranid (4 characters) other than except, or 0: INQUIRE TASK LIST. */
static inline uint32_t utx_find_task(const char *tranid, uint32_t except) {
    uint32_t *numbers = NULL;
    uint32_t i, found = 0;
    char *ids = NULL;
    const uint32_t count = utx_task_list(&numbers, &ids);
    for (i = 0; i < count; ++i)
        if (memcmp(ids + 4 * i, tranid, 4) == 0 && numbers[i] != except) found = numbers[i];
    return found;
}

/* SET TASK(task) PRIORITY(priority): EIBRESP. */
static inline uint32_t utx_set_priority(const void *eib, uint32_t task, uint32_t priority) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SET_TASK, 1u << KOVA_BIT_NOHANDLE);
    utx_list(&b, KOVA_OP_TASK, task);
    utx_list(&b, KOVA_OP_PRIORITY, priority);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* START TRANSID(tranid): EIBRESP. */
static inline uint32_t utx_start(const void *eib, const char *tranid) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], tranid);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* RETURN: does not come back when it completes. */
static inline void utx_return(void) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_RETURN, 0);
    kova_api_exec_c(&b);
}

#endif
