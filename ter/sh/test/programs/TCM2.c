/* SEND MAP M1 MAPSET(ENQUIRY) MAPONLY, then RECEIVE MAP M1 MAPSET(ENQUIRY) SET(ptr) NOHANDLE; notes the
 * condition, the SET area's leading length and NAME's length. */
#include "tcprog.h"

#include "../samples/ENQUIRY.h"

#include <stddef.h>

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    uint8_t *set = NULL;
    int16_t namel = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    tc_send_map("M1", "ENQUIRY", NULL, 1u << KOVA_BIT_SEND_MAP_MAPONLY);
    utx_note("s_send", (long)tc_resp(eib));
    tc_receive_map("M1", "ENQUIRY", NULL, &set);
    utx_note("s_resp", (long)tc_resp(eib));
    if (set != NULL) {
        memcpy(&namel, set + offsetof(ENQUIRY_M1, NAMEL), sizeof namel);
        utx_note("s_length", (long)(set[0] | set[1] << 8));
        utx_note("s_namel", namel);
    }
    tc_return(NULL);
}
