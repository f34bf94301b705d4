/* A burst of 250 STARTs with intervals of 0 to 5 seconds: transaction TIBn starts TSnk for k = i mod 6 with
 * INTERVAL(00000k), noting the time before the first ("burst.n.t0") and the count that succeeded. */
#include "kovanotes.h"

#include <time.h>

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char id[8], key[32];
    int i, ok = 0;
    const char n = tran[3];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    snprintf(key, sizeof key, "burst.%c.t0", n);
    utx_note(key, utx_seconds());
    for (i = 0; i < 250; ++i) {
        const int k = i % 6;
        uint8_t interval[4] = {0, 0, 0, (uint8_t)(k << 4 | 0x0C)};
        PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_START_INTERVAL |
                                                         1u << KOVA_BIT_NOHANDLE);
        snprintf(id, sizeof id, "TS%c%d", n, k);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], id);
        memcpy(b.ArgValues[KOVA_BIT_START_INTERVAL], interval, 4);
        kova_api_exec_c(&b);
        if (utx_resp(eib) == 0) ++ok;
    }
    snprintf(key, sizeof key, "burst.%c.ok", n);
    utx_note(key, ok);
}
