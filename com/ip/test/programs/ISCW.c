/* A task of region B that holds its application server until the test says "release" (at most 120 s). As
 * ISCW it first waits for "grab" and then STARTs ISCX, which holds another server the same way. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char key[32];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    snprintf(key, sizeof key, "holding.%.4s", tran);
    utx_note(key, 1);
    if (strncmp(tran, "ISCW", 4) == 0 && utx_await("grab", 120)) {
        PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_NOHANDLE);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], "ISCX");
        kova_api_exec_c(&b);
    }
    utx_await("release", 120);
}
