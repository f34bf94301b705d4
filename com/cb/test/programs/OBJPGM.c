/* An IIOP target program: turns the request in its COMMAREA into the reply, its inline data each byte one
   more, a LocateRequest's reply a LocateReply. */
#include "kova_api.h"

#include <string.h>

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    uint8_t *c = (uint8_t *)ca;
    uint32_t n = 0, i;
    (void)tran, (void)eib, (void)label;
    if (c == 0 || len < 44) return;
    memcpy(&n, c + 16, 4);
    for (i = 0; i < n && 44 + i < len; ++i)
        c[44 + i] = (uint8_t)(c[44 + i] + 1);
    c[40] = c[40] == 3 ? 4 : 1;
    c[43] = 1;
}
