/* SEND MAP M1 MAPSET(ENQUIRY) FROM(out) ERASE FREEKB CURSOR, then RECEIVE MAP M1 MAPSET(ENQUIRY) INTO(in)
 * NOHANDLE; notes the condition, the fourth byte of EIBRCODE and the symbolic map's fields. */
#include "tcprog.h"

#pragma pack(push, 1)
typedef struct {
    char Prefix[12];
    int16_t NAMEL;
    char NAMEA;
    char NAMEC;
    char NAME[10];
    int16_t AMTL;
    char AMTA;
    char AMTC;
    char AMT[6];
} M1Map;
#pragma pack(pop)

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    M1Map out, in;
    char text[11];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    memset(&out, 0, sizeof out);
    memset(&in, 0, sizeof in);
    out.NAMEL = -1;
    memcpy(out.NAME, "AB", 2);
    PinCA_ArgBlock s = kova_block(KOVA_FN_SEND_MAP, 1u << KOVA_BIT_SEND_MAP_MAP | 1u << KOVA_BIT_SEND_MAP_MAPSET |
                                                        1u << KOVA_BIT_SEND_MAP_FROM | 1u << KOVA_BIT_SEND_MAP_ERASE |
                                                        1u << KOVA_BIT_SEND_MAP_FREEKB |
                                                        1u << KOVA_BIT_SEND_MAP_CURSOR | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(s.ArgValues[KOVA_BIT_SEND_MAP_MAP], "M1");
    kova_slot_set_name(s.ArgValues[KOVA_BIT_SEND_MAP_MAPSET], "ENQUIRY");
    kova_slot_set_ptr(s.ArgValues[KOVA_BIT_SEND_MAP_FROM], &out);
    kova_api_exec_c(&s);
    utx_note("m_send", (long)tc_resp(eib));
    PinCA_ArgBlock r =
        kova_block(KOVA_FN_RECEIVE_MAP, 1u << KOVA_BIT_RECEIVE_MAP_MAP | 1u << KOVA_BIT_RECEIVE_MAP_MAPSET |
                                            1u << KOVA_BIT_RECEIVE_MAP_INTO | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(r.ArgValues[KOVA_BIT_RECEIVE_MAP_MAP], "M1");
    kova_slot_set_name(r.ArgValues[KOVA_BIT_RECEIVE_MAP_MAPSET], "ENQUIRY");
    kova_slot_set_ptr(r.ArgValues[KOVA_BIT_RECEIVE_MAP_INTO], &in);
    kova_api_exec_c(&r);
    utx_note("m_resp", (long)tc_resp(eib));
    utx_note("m_rcode3", (long)((const uint8_t *)eib)[KOVA_EIB_RCODE + 3]);
    utx_note("m_namel", in.NAMEL);
    memcpy(text, in.NAME, 10);
    text[10] = 0;
    utx_note_text("m_name", text);
    memcpy(text, in.AMT, 6);
    text[6] = 0;
    utx_note_text("m_amt", text);
    tc_return(NULL);
}
