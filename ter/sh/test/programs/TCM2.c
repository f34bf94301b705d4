/* SEND MAP M1 MAPSET(ENQUIRY) MAPONLY, then RECEIVE MAP M1 MAPSET(ENQUIRY) SET(ptr) NOHANDLE; notes the
 * condition, the SET area's leading length and NAME's length. */
#include "tcprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    uint8_t *set = NULL;
    int16_t namel = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    PinCA_ArgBlock s = kova_block(KOVA_FN_SEND_MAP, 1u << KOVA_BIT_SEND_MAP_MAP | 1u << KOVA_BIT_SEND_MAP_MAPSET |
                                                        1u << KOVA_BIT_SEND_MAP_MAPONLY | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(s.ArgValues[KOVA_BIT_SEND_MAP_MAP], "M1");
    kova_slot_set_name(s.ArgValues[KOVA_BIT_SEND_MAP_MAPSET], "ENQUIRY");
    kova_api_exec_c(&s);
    utx_note("s_send", (long)tc_resp(eib));
    PinCA_ArgBlock r =
        kova_block(KOVA_FN_RECEIVE_MAP, 1u << KOVA_BIT_RECEIVE_MAP_MAP | 1u << KOVA_BIT_RECEIVE_MAP_MAPSET |
                                            1u << KOVA_BIT_RECEIVE_MAP_SET | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(r.ArgValues[KOVA_BIT_RECEIVE_MAP_MAP], "M1");
    kova_slot_set_name(r.ArgValues[KOVA_BIT_RECEIVE_MAP_MAPSET], "ENQUIRY");
    kova_slot_set_ptr(r.ArgValues[KOVA_BIT_RECEIVE_MAP_SET], &set);
    kova_api_exec_c(&r);
    utx_note("s_resp", (long)tc_resp(eib));
    if (set != NULL) {
        memcpy(&namel, set + 12, 2);
        utx_note("s_length", (long)(set[0] | set[1] << 8));
        utx_note("s_namel", namel);
    }
    tc_return(NULL);
}
