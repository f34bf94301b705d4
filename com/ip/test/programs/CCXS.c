/* Writes the script of the tests' connection install exit: each item of KOVATEST_CCINX (separated by ";")
 * as an item of the TS queue CCINX, in order; notes "ccxs.done". */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const char *script = getenv("KOVATEST_CCINX");
    char item[64];
    int16_t number = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    while (script != NULL && *script != '\0') {
        size_t n = strcspn(script, ";");
        PinCA_ArgBlock b = kova_block(KOVA_FN_WRITEQ_TS, 1u << KOVA_BIT_WRITEQ_TS_QUEUE | 1u << KOVA_BIT_WRITEQ_TS_FROM |
                                                             1u << KOVA_BIT_WRITEQ_TS_LENGTH |
                                                             1u << KOVA_BIT_WRITEQ_TS_ITEM | 1u << KOVA_BIT_WRITEQ_TS_MAIN |
                                                             1u << KOVA_BIT_NOHANDLE);
        snprintf(item, sizeof item, "%.*s", (int)(n < sizeof item - 1 ? n : sizeof item - 1), script);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITEQ_TS_QUEUE], "CCINX");
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TS_FROM], item);
        kova_slot_set16(b.ArgValues[KOVA_BIT_WRITEQ_TS_LENGTH], (int16_t)(strlen(item) + 1));
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TS_ITEM], &number);
        kova_api_exec_c(&b);
        script += n;
        if (*script == ';') ++script;
    }
    utx_note("ccxs.done", 1);
}
