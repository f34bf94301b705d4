/* Region A's program of the local-queue test. Once the test says "go1": a START NOCHECK of STRQ (remote in A,
 * B's transaction) with data "one", sent by the SYNCPOINT that follows. Once the test says "go2": connection
 * RGB set out of service, then a START NOCHECK PROTECT with "prot" and one without with "plain", both queued
 * locally at once (the protected one committed at the task's end).
 * A later start of the program (after A's restart) does nothing. */
#include "kovalist.h"
#include "kovanotes.h"

static void startNoCheck(void *eib, const char *data, int protect) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_START_FROM |
                                                     1u << KOVA_BIT_START_LENGTH |
                                                     1u << KOVA_BIT_START_NOCHECK |
                                                     1u << KOVA_BIT_NOHANDLE |
                                                     (protect ? 1u << KOVA_BIT_START_PROTECT : 0));
    char key[32];
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], "STRQ");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_START_FROM], (void *)data);
    kova_slot_set16(b.ArgValues[KOVA_BIT_START_LENGTH], (int16_t)strlen(data));
    kova_api_exec_c(&b);
    snprintf(key, sizeof key, "start.%s", data);
    utx_note(key, (long)utx_resp(eib));
}

static void syncpoint(void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, 1u << KOVA_BIT_NOHANDLE);
    kova_api_exec_c(&b);
    utx_note("syncpoint.resp", (long)utx_resp(eib));
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (utx_await("queued", 0)) return;
    if (!utx_await("go1", 120)) return;
    startNoCheck(eib, "one", 0);
    syncpoint(eib);
    utx_note("sent", 1);
    if (!utx_await("go2", 120)) return;
    utx_set2(eib, "outservice", KOVA_FN_SET_CONNECTION, KOVA_OP_CONNECTION, "RGB", KOVA_OP_SERVSTATUS, 74, 0, 0);
    startNoCheck(eib, "prot", 1);
    startNoCheck(eib, "plain", 0);
    utx_note("queued", 1);
}
