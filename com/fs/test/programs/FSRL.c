/* Region A's program of the partner-loss tests, scheduled by the RPC client as transaction FSRR: LINKs
 * PROG2 in system RGB with "ship" and notes the LINK's EIBRESP under its task ("fsrr.<EIBTASKN in hex>"). */
#include "fsprograms.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    uint8_t area[100];
    char key[32];
    const uint8_t *task = (const uint8_t *)eib + 12; /* EIBTASKN */
    PinCA_ArgBlock b = kova_block(KOVA_FN_LINK, 1u << KOVA_BIT_LINK_PROGRAM | 1u << KOVA_BIT_NOHANDLE |
                                                    1u << KOVA_BIT_LINK_COMMAREA | 1u << KOVA_BIT_LINK_LENGTH |
                                                    1u << KOVA_BIT_LINK_DATALENGTH | 1u << KOVA_BIT_LINK_SYSID);
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    memset(area, 0, sizeof area);
    memcpy(area, "ship", 4);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_PROGRAM], "PROG2");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_LINK_COMMAREA], area);
    kova_slot_set16(b.ArgValues[KOVA_BIT_LINK_LENGTH], 100);
    kova_slot_set16(b.ArgValues[KOVA_BIT_LINK_DATALENGTH], 10);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_LINK_SYSID], "RGB");
    kova_api_exec_c(&b);
    snprintf(key, sizeof key, "fsrr.%02X%02X%02X%02X", task[0], task[1], task[2], task[3]);
    utx_note(key, (long)utx_resp(eib));
}
