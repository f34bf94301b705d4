/* Once the test has filled the journal's file system: a JOURNAL NOSUSPEND to journal 07 (NOJBUFSP at
 * once), then one that waits until there is space again. */
#include "tdq.h"

static uint32_t journal7(const void *eib, const char *data, uint32_t more) {
    uint32_t reqid = 0;
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_JOURNAL, 1u << KOVA_BIT_JOURNAL_JFILEID | 1u << KOVA_BIT_JOURNAL_JTYPEID |
                                        1u << KOVA_BIT_JOURNAL_FROM | 1u << KOVA_BIT_JOURNAL_LENGTH |
                                        1u << KOVA_BIT_JOURNAL_REQID | 1u << KOVA_BIT_NOHANDLE | more);
    kova_slot_set16(b.ArgValues[KOVA_BIT_JOURNAL_JFILEID], 7);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_JOURNAL_JTYPEID], "NS");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_JOURNAL_FROM], data);
    kova_slot_set16(b.ArgValues[KOVA_BIT_JOURNAL_LENGTH], (int16_t)strlen(data));
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_JOURNAL_REQID], &reqid);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await("full", 120)) return;
    utx_note("j.nosuspend", (long)journal7(eib, "refused", 1u << KOVA_BIT_JOURNAL_NOSUSPEND));
    utx_note("j.waited", (long)journal7(eib, "written once there is space", 0));
}
