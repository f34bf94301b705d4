/* What region A's local-queue test programs share: a START of tran (with data: NOCHECK, FROM and LENGTH,
 * PROTECT when asked, SYSID when sysid is not null; without: a plain START) whose response is noted as
 * "start.<data or tran>", a SYNCPOINT whose response is noted under key, and the seconds until the pending
 * run of CATS. */
#pragma once

#include "kovalist.h"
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

static inline uint32_t lq_browse(void *eib, uint16_t op, char *next, char *trans, uint32_t *h, uint32_t *m,
                                 uint32_t *s) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_REQID, 1u << KOVA_BIT_NOHANDLE);
    if (op == KOVA_OP_NEXT) {
        utx_list_area(&b, KOVA_OP_REQID, next);
        utx_list_area(&b, KOVA_OP_TRANSID, trans);
        utx_list(&b, KOVA_OP_AFTER, 0);
        utx_list_area(&b, KOVA_OP_HOURS, h);
        utx_list_area(&b, KOVA_OP_MINUTES, m);
        utx_list_area(&b, KOVA_OP_SECONDS, s);
    }
    utx_list(&b, op, 0);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* The seconds until the pending run of CATS in interval control (a browse of INQUIRE REQID), or -1. */
static inline long lq_cats_after(void *eib) {
    char next[9] = {0}, trans[5] = {0};
    uint32_t h = 0, m = 0, s = 0;
    long after = -1;
    int i;
    if (lq_browse(eib, KOVA_OP_START, next, trans, &h, &m, &s) != 0) return -2;
    for (i = 0; i < 100 && after < 0 && lq_browse(eib, KOVA_OP_NEXT, next, trans, &h, &m, &s) == 0; ++i)
        if (strncmp(trans, "CATS", 4) == 0) after = (long)(h * 3600 + m * 60 + s);
    lq_browse(eib, KOVA_OP_END, next, trans, &h, &m, &s);
    return after;
}

static inline void lq_pause10th(void) {
    const struct timespec tenth = {0, 100000000};
    nanosleep(&tenth, NULL);
}
