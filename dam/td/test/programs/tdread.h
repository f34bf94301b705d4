/* READQ TD of an input queue as the transient-data tests' programs issue it: the record as text, its EIBRESP
 * returned. */
#ifndef TDREAD_H
#define TDREAD_H

#include "kovanotes.h"

static inline uint32_t readq(const void *eib, const char *queue, char *into, int16_t size) {
    int16_t length = (int16_t)(size - 1);
    PinCA_ArgBlock r =
        kova_block(KOVA_FN_READQ_TD, 1u << KOVA_BIT_READQ_TD_QUEUE | 1u << KOVA_BIT_READQ_TD_INTO |
                                         1u << KOVA_BIT_READQ_TD_LENGTH | 1u << KOVA_BIT_NOHANDLE);
    memset(into, 0, (size_t)size);
    kova_slot_set_name(r.ArgValues[KOVA_BIT_READQ_TD_QUEUE], queue);
    kova_slot_set_ptr(r.ArgValues[KOVA_BIT_READQ_TD_INTO], into);
    kova_slot_set_ptr(r.ArgValues[KOVA_BIT_READQ_TD_LENGTH], &length);
    kova_api_exec_c(&r);
    return utx_resp(eib);
}

#endif
