/* Two SENDs without WAIT, then three RECEIVE INTO LENGTH(10) NOTRUNCATE; RETURN TRANSID(NXT1). */
#include "tcprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char into[11], got[64] = {0};
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    tc_send("stream one", 0);
    tc_send("stream two", 0);
    for (i = 0; i < 3; ++i) {
        char key[8];
        int16_t length = 10;
        memset(into, 0, sizeof into);
        tc_receive(into, &length, 1);
        snprintf(key, sizeof key, "r%d", i);
        utx_note(key, (long)tc_resp(eib));
        snprintf(key, sizeof key, "l%d", i);
        utx_note(key, length);
        snprintf(key, sizeof key, "c%d", i);
        utx_note(key, ((const uint8_t *)eib)[66]);
        strncat(got, into, (size_t)length);
    }
    utx_note_text("got", got);
    utx_note("aid", ((const uint8_t *)eib)[KOVA_EIB_AID]);
    {
        uint16_t cposn;
        memcpy(&cposn, (const uint8_t *)eib + 22, 2);
        utx_note("cposn", cposn);
    }
    utx_note("a", 1);
    tc_return("NXT1");
}
