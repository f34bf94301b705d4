/* A start-up program that STARTs each transaction that KOVATEST_START names (ids separated by ","), noting
 * each START's EIBRESP ("start.<tran>"). */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const char *list = getenv("KOVATEST_START");
    char key[32], id[8];
    (void)tran;
    (void)ca;
    (void)len;
    (void)label;
    while (list != NULL && *list != '\0') {
        size_t n = strcspn(list, ",");
        PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_NOHANDLE);
        snprintf(id, sizeof id, "%.*s", (int)(n < 4 ? n : 4), list);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], id);
        kova_api_exec_c(&b);
        snprintf(key, sizeof key, "start.%s", id);
        utx_note(key, (long)utx_resp(eib));
        list += n;
        if (*list == ',') ++list;
    }
}
