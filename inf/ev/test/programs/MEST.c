/* Starts the transactions of the user-module test: MENT, MEI2 and MEBG, each noted. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static const char *const trans[] = {"MENT", "MEI2", "MEBG"};
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    for (i = 0; i < 3; ++i) {
        char key[16];
        PinCA_ArgBlock s = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_NOHANDLE);
        kova_slot_set_name(s.ArgValues[KOVA_BIT_START_TRANSID], trans[i]);
        kova_api_exec_c(&s);
        snprintf(key, sizeof key, "m.%s", trans[i]);
        utx_note(key, (long)utx_resp(eib));
    }
}
