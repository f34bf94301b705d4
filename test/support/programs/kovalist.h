/* List commands (INQUIRE, SET and the like) for the test programs: one option per call, then the command's
 * EIBRESP and EIBRESP2 noted as "<key>.resp"/"<key>.resp2". */
#ifndef KOVALIST_H
#define KOVALIST_H

#include "kovanotes.h"

#include <stdio.h>

static inline void utx_list(PinCA_ArgBlock *b, uint16_t number, uint64_t value) {
    b->ArgTypes[b->ArgCount] = number;
    kova_slot_set64(b->ArgValues[b->ArgCount], value);
    b->ArgCount++;
}

static inline void utx_list_area(PinCA_ArgBlock *b, uint16_t number, const void *area) {
    utx_list(b, number, (uint64_t)(uintptr_t)area);
}

static inline void utx_list_name(PinCA_ArgBlock *b, uint16_t number, const char *name) {
    b->ArgTypes[b->ArgCount] = number;
    kova_slot_set_name(b->ArgValues[b->ArgCount], name);
    b->ArgCount++;
}

/* INQUIRE TASK LIST: the number of tasks, their numbers and their transaction ids (4 characters each) in
 * *numbers and *ids; 0 when either list did not come. */
static inline uint32_t utx_task_list(uint32_t **numbers, char **ids) {
    uint32_t count = 0;
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_TASK_LIST, 0);
    *numbers = NULL;
    *ids = NULL;
    utx_list_area(&b, KOVA_OP_LISTSIZE, &count);
    utx_list_area(&b, KOVA_OP_SET, numbers);
    utx_list_area(&b, KOVA_OP_SETTRANSID, ids);
    kova_api_exec_c(&b);
    return *numbers != NULL && *ids != NULL ? count : 0;
}

static inline void utx_note_resp(const char *key, const void *eib) {
    char k[48];
    snprintf(k, sizeof k, "%s.resp", key);
    utx_note(k, (long)utx_resp(eib));
    snprintf(k, sizeof k, "%s.resp2", key);
    utx_note(k, (long)kova_eib_word(eib, KOVA_EIB_RESP2));
}

/* INQUIRE fn KEYOPTION(key) of one 32-bit answer, noted as what (-7 when nothing was written). */
static inline int32_t utx_inquire32(const void *eib, const char *what, int16_t fn, uint16_t keyOption,
                                    const char *key, uint16_t op) {
    int32_t value = -7;
    PinCA_ArgBlock b = kova_block(fn, 1u << KOVA_BIT_NOHANDLE);
    utx_list_name(&b, keyOption, key);
    utx_list_area(&b, op, &value);
    kova_api_exec_c(&b);
    utx_note_resp(what, eib);
    utx_note(what, value);
    return value;
}

/* SET fn KEYOPTION(key) with one or two values (op2 0: none; a keyword's value is 0). */
static inline void utx_set2(const void *eib, const char *what, int16_t fn, uint16_t keyOption,
                            const char *key, uint16_t op1, int32_t v1, uint16_t op2, int32_t v2) {
    PinCA_ArgBlock b = kova_block(fn, 1u << KOVA_BIT_NOHANDLE);
    utx_list_name(&b, keyOption, key);
    utx_list(&b, op1, (uint32_t)v1);
    if (op2 != 0) utx_list(&b, op2, (uint32_t)v2);
    kova_api_exec_c(&b);
    utx_note_resp(what, eib);
}

#endif
