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

static inline void utx_note_resp(const char *key, const void *eib) {
    char k[48];
    snprintf(k, sizeof k, "%s.resp", key);
    utx_note(k, (long)utx_resp(eib));
    snprintf(k, sizeof k, "%s.resp2", key);
    utx_note(k, (long)kova_eib_word(eib, KOVA_EIB_RESP2));
}

#endif
