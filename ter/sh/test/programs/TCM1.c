/* SEND MAP M1 MAPSET(ENQUIRY) FROM(out) ERASE FREEKB CURSOR, then RECEIVE MAP M1 MAPSET(ENQUIRY) INTO(in)
 * NOHANDLE; notes the condition, the fourth byte of EIBRCODE and the symbolic map's fields. */
#include "tcprog.h"

#include "../samples/ENQUIRY.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    ENQUIRY_M1 out, in;
    char text[11];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    memset(&out, 0, sizeof out);
    memset(&in, 0, sizeof in);
    out.NAMEL = -1;
    memcpy(out.NAME, "AB", 2);
    tc_send_map("M1", "ENQUIRY", &out,
                1u << KOVA_BIT_SEND_MAP_ERASE | 1u << KOVA_BIT_SEND_MAP_FREEKB | 1u << KOVA_BIT_SEND_MAP_CURSOR);
    utx_note("m_send", (long)tc_resp(eib));
    tc_receive_map("M1", "ENQUIRY", &in, NULL);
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
