/* A start-up program that STARTs every transaction named in KOVATEST_START (4-character ids, comma
 * separated) and notes each EIBRESP as start.<id>. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const char *list = getenv("KOVATEST_START");
    char id[5], key[32];
    (void)tran;
    (void)ca;
    (void)len;
    (void)label;
    for (; list != NULL && strlen(list) >= 4; list += list[4] == ',' ? 5 : 4) {
        PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_NOHANDLE);
        memcpy(id, list, 4);
        id[4] = '\0';
        kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], id);
        kova_api_exec_c(&b);
        snprintf(key, sizeof key, "start.%s", id);
        utx_note(key, (long)utx_resp(eib));
    }
}
