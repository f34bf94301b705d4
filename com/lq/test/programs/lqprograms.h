/* What region A's local-queue test programs share: a START of tran (with data: NOCHECK, FROM and LENGTH,
 * PROTECT when asked, SYSID when sysid is not null; without: a plain START) whose response is noted as
 * "start.<data or tran>", and a SYNCPOINT whose response is noted under key. */
#pragma once

#include "kovanotes.h"

static inline void lq_start(void *eib, const char *tran, const char *data, int protect, const char *sysid) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_NOHANDLE |
                                                     (data != NULL ? 1u << KOVA_BIT_START_FROM |
                                                                         1u << KOVA_BIT_START_LENGTH |
                                                                         1u << KOVA_BIT_START_NOCHECK
                                                                   : 0) |
                                                     (protect ? 1u << KOVA_BIT_START_PROTECT : 0) |
                                                     (sysid != NULL ? 1u << KOVA_BIT_START_SYSID : 0));
    char key[32];
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], tran);
    if (sysid != NULL) kova_slot_set_name(b.ArgValues[KOVA_BIT_START_SYSID], sysid);
    if (data != NULL) {
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_START_FROM], (void *)data);
        kova_slot_set16(b.ArgValues[KOVA_BIT_START_LENGTH], (int16_t)strlen(data));
    }
    kova_api_exec_c(&b);
    snprintf(key, sizeof key, "start.%s", data != NULL ? data : tran);
    utx_note(key, (long)utx_resp(eib));
}

static inline void lq_syncpoint(void *eib, const char *key) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, 1u << KOVA_BIT_NOHANDLE);
    kova_api_exec_c(&b);
    utx_note(key, (long)utx_resp(eib));
}
