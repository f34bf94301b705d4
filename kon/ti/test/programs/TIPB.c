/* A burst of protected STARTs: transaction TIPB starts TIPk (k = i mod 5) 40 + 5k seconds ahead, FROM the
 * request's number "iii", with a SYNCPOINT after every 50. The first 500 are committed ("pb.committed"); 20
 * more are left in an open unit of work while the task waits to be killed ("pb.open"). */
#include "kovanotes.h"

static uint32_t start(int i, void *eib) {
    const int k = i % 5;
    const int seconds = 40 + 5 * k;
    char id[8], data[4];
    uint8_t interval[4] = {0, 0, (uint8_t)((seconds / 60) << 4 | (seconds % 60) / 10),
                           (uint8_t)((seconds % 10) << 4 | 0x0C)};
    PinCA_ArgBlock b = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_START_INTERVAL |
                                                     1u << KOVA_BIT_START_PROTECT | 1u << KOVA_BIT_START_FROM |
                                                     1u << KOVA_BIT_START_LENGTH | 1u << KOVA_BIT_NOHANDLE);
    snprintf(id, sizeof id, "TIP%d", k);
    snprintf(data, sizeof data, "%03d", i);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_START_TRANSID], id);
    memcpy(b.ArgValues[KOVA_BIT_START_INTERVAL], interval, 4);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_START_FROM], data);
    kova_slot_set16(b.ArgValues[KOVA_BIT_START_LENGTH], 3);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

static uint32_t syncpoint(void *eib) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, 1u << KOVA_BIT_NOHANDLE);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    int i, ok = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    for (i = 0; i < 500; ++i) {
        if (start(i, eib) == 0) ++ok;
        if (i % 50 == 49 && syncpoint(eib) != 0) --ok;
    }
    utx_note("pb.committed", ok);
    for (; i < 520; ++i)
        start(i, eib);
    utx_note("pb.open", 1);
    utx_await("never", 600);
}
