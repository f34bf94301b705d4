/* An IIOP target program that starts a conversation at sync level 1 over the peer-to-peer executive
 * (connection WX01, whose partner the test scripts) and answers with the request made a Reply, leaving the
 * conversation to the mirror's check. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    uint8_t *c = (uint8_t *)ca;
    uint8_t convid[4];
    PinCA_ArgBlock a = kova_block(KOVA_FN_ALLOCATE, 1u << KOVA_BIT_ALLOCATE_SYSID | 1u << KOVA_BIT_NOHANDLE);
    PinCA_ArgBlock p = kova_block(KOVA_FN_CONNECT_PROCESS,
                                  1u << KOVA_BIT_CONNECT_PROCESS_CONVID | 1u << KOVA_BIT_CONNECT_PROCESS_PROCNAME |
                                      1u << KOVA_BIT_CONNECT_PROCESS_PROCLENGTH |
                                      1u << KOVA_BIT_CONNECT_PROCESS_SYNCLEVEL | 1u << KOVA_BIT_NOHANDLE);
    (void)tran, (void)label;
    kova_slot_set_name(a.ArgValues[KOVA_BIT_ALLOCATE_SYSID], "WX01");
    kova_api_exec_c(&a);
    utx_note("iiops.allocate", (long)utx_resp(eib));
    memcpy(convid, (const uint8_t *)eib + KOVA_EIB_RSRCE, 4);
    memcpy(p.ArgValues[KOVA_BIT_CONNECT_PROCESS_CONVID], convid, 4);
    kova_slot_set_ptr(p.ArgValues[KOVA_BIT_CONNECT_PROCESS_PROCNAME], "PARTNER1");
    kova_slot_set16(p.ArgValues[KOVA_BIT_CONNECT_PROCESS_PROCLENGTH], 8);
    kova_slot_set16(p.ArgValues[KOVA_BIT_CONNECT_PROCESS_SYNCLEVEL], 1);
    kova_api_exec_c(&p);
    utx_note("iiops.connect", (long)utx_resp(eib));
    if (c == 0 || len < 44) return;
    c[40] = 1;
    c[43] = 1;
}
