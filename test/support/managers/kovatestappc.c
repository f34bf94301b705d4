/* A test APPC library: the five entries the SNA layer resolves. Each APPC call appends one line to the
 * "calls" file (opcode, the calling process, TP id, conversation id and, for DEALLOCATE and TP_ENDED, the
 * type; for TP_STARTED the LU alias and TP name instead) and answers from the "control" file (testmanager.h), read at every call:
 *   answer.<opcode>=<primary> <secondary>  the codes as the region reads them (default 0 0)
 *   refuse.dealloc=<mask>                  DEALLOCATE of a type whose bit is set: 0x0100 0x51000000
 *   crash.<opcode>=1                       a program check inside the call
 *   tpid=<8 characters>                    what TP_STARTED returns (default "TPSTART1")
 *   convid=<n>                             what RECEIVE_ALLOCATE returns (default 77) */
#include "platform/appc/appc.h"
#include "testmanager.h"

#include <stdint.h>
#include <unistd.h>

static void hex8(const uint8_t *bytes, char *out) {
    for (int i = 0; i < 8; ++i)
        snprintf(out + 2 * i, 3, "%02X", bytes[i]);
}

void APPC(void *verb) {
    uint8_t *v = (uint8_t *)verb;
    const unsigned op = appc_opcode(v);
    char key[40], text[64], tp[17];
    snprintf(key, sizeof key, "crash.%u", op);
    if (tm_number(key, 0) != 0) {
        volatile int *nowhere = NULL;
        *nowhere = 1;
    }
    uint16_t primary = 0;
    uint32_t secondary = 0;
    snprintf(key, sizeof key, "answer.%u", op);
    tm_text(key, "", text, sizeof text);
    if (text[0] != 0) {
        char *rest = NULL;
        primary = (uint16_t)strtoul(text, &rest, 0);
        secondary = (uint32_t)strtoul(rest, NULL, 0);
    }
    int type = -1;
    if (op == APPC_OP_DEALLOCATE) {
        type = v[APPC_AT_DEALLOC_TYPE];
        /* A type past the mask is never refused: the tests send types out of range too. */
        if (type < 64 && (((unsigned long long)tm_number("refuse.dealloc", 0) >> type) & 1)) {
            primary = 0x0100;
            secondary = 0x51000000u;
        }
    } else if (op == APPC_OP_TP_ENDED) {
        type = v[APPC_AT_TP_ENDED_TYPE];
    } else if (op == APPC_OP_TP_STARTED && primary == 0) {
        tm_text("tpid", "TPSTART1", text, sizeof text);
        memcpy(v + APPC_AT_STARTED_TP_ID, text, 8);
    } else if (op == APPC_OP_RECEIVE_ALLOCATE && primary == 0) {
        memcpy(v + APPC_AT_RA_TP_ID, "TPATTACH", 8);
        appc_set_u32(v, APPC_AT_RA_CONV_ID, (uint32_t)tm_number("convid", 77));
    }
    hex8(v + APPC_AT_TP_ID, tp);
    if (op == APPC_OP_TP_STARTED)
        tm_log("APPC op=%u pid=%d tp=%s conv=%u type=%d alias=%.8s name=%.64s", op, (int)getpid(),
               "0000000000000000", 0u, type,
               (const char *)v + APPC_AT_STARTED_LU_ALIAS, (const char *)v + APPC_AT_STARTED_TP_NAME);
    else
        tm_log("APPC op=%u pid=%d tp=%s conv=%u type=%d", op, (int)getpid(), tp, appc_u32(v, APPC_AT_CONV_ID),
               type);
    appc_set_codes(v, primary, secondary);
}

intptr_t WinAsyncAPPCEx(void *event, void *verb) {
    (void)event;
    (void)verb;
    return 0;
}

int WinAPPCStartup(uint16_t version, struct appc_startup_data *data) {
    (void)version;
    if (data != NULL) {
        data->version = 0x0001;
        snprintf(data->description, sizeof data->description, "kova test APPC library");
    }
    return 0;
}

int WinAPPCCleanup(void) {
    return 1;
}

int WinAPPCCancelAsyncRequest(intptr_t handle) {
    (void)handle;
    return 0;
}
