/* Test programs of program control: C shared objects whose entry "main" takes the five arguments of a
 * program call. They report through kova_test_note, which the test program exports. */
#ifndef PCTEST_H
#define PCTEST_H

#include "kova_api.h"

#include <string.h>

void kova_test_note(const char *key, long value);
void kova_test_note_ptr(const char *key, const void *value);
/* 1 when another thread of the process could claim the task now (it gives the claim back at once). */
long kova_test_claimable(void);

static inline PinCA_ArgBlock pc_block(int16_t fn, uint32_t mask) {
    return kova_block(fn, mask);
}

static inline uint32_t pc_resp(const void *eib) {
    return kova_eib_word(eib, KOVA_EIB_RESP);
}

static inline uint16_t pc_calen(const void *eib) {
    uint16_t v;
    memcpy(&v, (const uint8_t *)eib + 24, 2);
    return v;
}

/* LINK PROGRAM(name) [COMMAREA(ca) LENGTH(len)] NOHANDLE */
static inline void pc_link(const char *name, void *ca, int16_t len) {
    PinCA_ArgBlock b = pc_block(KOVA_FN_LINK, 1u << KOVA_BIT_LINK_PROGRAM | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_PROGRAM], name);
    if (ca != NULL) {
        b.OpMask |= 1u << KOVA_BIT_LINK_COMMAREA | 1u << KOVA_BIT_LINK_LENGTH;
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_LINK_COMMAREA], ca);
        kova_slot_set16(b.ArgValues[KOVA_BIT_LINK_LENGTH], len);
    }
    kova_api_exec_c(&b);
}

/* XCTL PROGRAM(name) [COMMAREA(ca) LENGTH(len)]: does not come back when it completes. */
static inline void pc_xctl(const char *name, void *ca, int16_t len) {
    PinCA_ArgBlock b = pc_block(KOVA_FN_XCTL, 1u << KOVA_BIT_XCTL_PROGRAM | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_XCTL_PROGRAM], name);
    if (ca != NULL) {
        b.OpMask |= 1u << KOVA_BIT_XCTL_COMMAREA | 1u << KOVA_BIT_XCTL_LENGTH;
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_XCTL_COMMAREA], ca);
        kova_slot_set16(b.ArgValues[KOVA_BIT_XCTL_LENGTH], len);
    }
    kova_api_exec_c(&b);
}

/* RETURN: does not come back when it completes. */
static inline void pc_return(void) {
    PinCA_ArgBlock b = pc_block(KOVA_FN_RETURN, 0);
    kova_api_exec_c(&b);
}

/* RETURN [TRANSID(tran) [COMMAREA(ca) LENGTH(len)] [IMMEDIATE]] [INPUTMSG(msg) INPUTMSGLEN(msglen)] NOHANDLE:
 * comes back only with a condition. */
static inline void pc_return_opts(const char *tran, void *ca, int16_t len, int immediate, const char *msg,
                                  int16_t msglen) {
    PinCA_ArgBlock b = pc_block(KOVA_FN_RETURN, 1u << KOVA_BIT_NOHANDLE);
    if (tran != NULL) {
        b.OpMask |= 1u << KOVA_BIT_RETURN_TRANSID;
        kova_slot_set_name(b.ArgValues[KOVA_BIT_RETURN_TRANSID], tran);
    }
    if (ca != NULL) {
        b.OpMask |= 1u << KOVA_BIT_RETURN_COMMAREA | 1u << KOVA_BIT_RETURN_LENGTH;
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RETURN_COMMAREA], ca);
        kova_slot_set16(b.ArgValues[KOVA_BIT_RETURN_LENGTH], len);
    }
    if (immediate) b.OpMask |= 1u << KOVA_BIT_RETURN_IMMEDIATE;
    if (msg != NULL) {
        b.OpMask |= 1u << KOVA_BIT_RETURN_INPUTMSG | 1u << KOVA_BIT_RETURN_INPUTMSGLEN;
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_RETURN_INPUTMSG], msg);
        kova_slot_set16(b.ArgValues[KOVA_BIT_RETURN_INPUTMSGLEN], msglen);
    }
    kova_api_exec_c(&b);
}

#endif
