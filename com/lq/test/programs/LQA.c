/* Region A's program of the local-queue test. Once the test says "go1": a START NOCHECK of STRQ (remote in A,
 * B's transaction) with data "one", sent by the SYNCPOINT that follows; then three more ("s1" to "s3") sent
 * ahead of a READQ TS of B's queue SYSQ0001 naming SYSID RGB, whose response and RGB's count of shipped
 * interval-control requests before and after it are noted. Once the test says "go2": connection
 * RGB set out of service, then a START NOCHECK PROTECT with "prot" and one without with "plain", both queued
 * locally at once (the protected one committed at the task's end), and one naming SYSID RGB, which is not
 * queued.
 * A later start of the program (after A's restart) does nothing. */
#include "kovalist.h"
#include "kovanotes.h"
#include "lqprograms.h"

#include "../../../fs/test/programs/fsprograms.h"

static void readq(void *eib) {
    char into[16];
    int16_t length = (int16_t)sizeof into;
    PinCA_ArgBlock b = kova_block(KOVA_FN_READQ_TS, 1u << KOVA_BIT_READQ_TS_QUEUE | 1u << KOVA_BIT_READQ_TS_LENGTH |
                                                        1u << KOVA_BIT_READQ_TS_ITEM | 1u << KOVA_BIT_READQ_TS_INTO |
                                                        1u << KOVA_BIT_READQ_TS_SYSID | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_READQ_TS_QUEUE], "SYSQ0001");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_LENGTH], &length);
    kova_slot_set16(b.ArgValues[KOVA_BIT_READQ_TS_ITEM], 1);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_INTO], into);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_READQ_TS_SYSID], "RGB");
    kova_api_exec_c(&b);
    utx_note("readq.resp", (long)utx_resp(eib));
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (utx_await("queued", 0)) return;
    if (!utx_await("go1", 120)) return;
    lq_start(eib, "STRQ", "one", 0, NULL);
    lq_syncpoint(eib, "syncpoint.resp");
    utx_note("ic.before", fs_connection_stat("RGB", 0x3001B));
    utx_note("ts.before", fs_connection_stat("RGB", 0x30018));
    lq_start(eib, "STRQ", "s1", 0, NULL);
    lq_start(eib, "STRQ", "s2", 0, NULL);
    lq_start(eib, "STRQ", "s3", 0, NULL);
    readq(eib);
    utx_note("ic.after", fs_connection_stat("RGB", 0x3001B));
    utx_note("ts.after", fs_connection_stat("RGB", 0x30018));
    lq_syncpoint(eib, "syncpoint.resp");
    utx_note("sent", 1);
    if (!utx_await("go2", 120)) return;
    utx_set2(eib, "outservice", KOVA_FN_SET_CONNECTION, KOVA_OP_CONNECTION, "RGB", KOVA_OP_SERVSTATUS, 74, 0, 0);
    lq_start(eib, "STRQ", "prot", 1, NULL);
    lq_start(eib, "STRQ", "plain", 0, NULL);
    lq_start(eib, "STRQ", "named", 0, "RGB");
    utx_note("queued", 1);
}
