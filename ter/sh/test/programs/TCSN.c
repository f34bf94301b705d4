/* Notes the user signed on at DSP1, as the terminal entry holds it at offset 257, under "user". */
#include "tcprog.h"

extern uint32_t RegTE_GetRun(const char *key, void *entry);

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    enum { ENTRY_SIZE = 1572, SIGNED_ON_USER_AT = 257 };
    uint8_t entry[ENTRY_SIZE];
    char user[9] = {0};
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (RegTE_GetRun("DSP1", entry) == 0) memcpy(user, entry + SIGNED_ON_USER_AT, 8);
    utx_note_text("user", user);
    tc_return(NULL);
}
