/* The program of transaction UTXV (a TWA of 64 bytes): notes whether its TWA and the EIB fields that no
 * command sets (EIBCPOSN, EIBAID) start cleared, and where its TWA lies, then fills them for the task that
 * comes after it in the server. */
#include "utxprog.h"

enum { TWA_SIZE = 64 };

static int zero(const uint8_t *p, size_t n) {
    size_t i;
    for (i = 0; i < n; ++i)
        if (p[i] != 0) return 0;
    return 1;
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const uint8_t *taskn = (const uint8_t *)eib + KOVA_EIB_TASKN;
    uint8_t *e = (uint8_t *)eib;
    const int fields = zero(e + KOVA_EIB_CPOSN, 2) && e[KOVA_EIB_AID] == 0;
    char key[48], task[9];
    uint8_t *twa = NULL;
    PinCA_ArgBlock b = kova_block(KOVA_FN_ADDRESS, 0);
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_list_area(&b, KOVA_OP_TWA, &twa);
    kova_api_exec_c(&b);
    snprintf(task, sizeof task, "%02X%02X%02X%02X", taskn[0], taskn[1], taskn[2], taskn[3]);
    snprintf(key, sizeof key, "v.%s.twa.zero", task);
    utx_note(key, twa != NULL && zero(twa, TWA_SIZE));
    snprintf(key, sizeof key, "v.%s.eib.zero", task);
    utx_note(key, fields);
    snprintf(key, sizeof key, "v.%s.twa", task);
    utx_note(key, (long)(uintptr_t)twa);
    if (twa != NULL) memset(twa, 0x77, TWA_SIZE);
    /* No command after this: the task ends as its program returns, with the fields as they are now. */
    memset(e + KOVA_EIB_CPOSN, 0x77, 2);
    e[KOVA_EIB_AID] = 0x77;
}
