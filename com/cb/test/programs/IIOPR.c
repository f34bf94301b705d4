/* An IIOP target program that notes where its request came in (the task's requestor information: the
 * listener's name, address text and port) and answers with the request made a Reply. */
#include "kovanotes.h"

extern void *ComDL_MyArea(void);

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    uint8_t *c = (uint8_t *)ca;
    const uint8_t *area = (const uint8_t *)ComDL_MyArea();
    uint16_t port = 0;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (area != 0) {
        const uint8_t *r = area + 280; /* the requestor information */
        memcpy(&port, r + 432, 2);
        utx_note_text("iiopr.listener", (const char *)r + 157);
        utx_note_text("iiopr.address", (const char *)r + 170);
        utx_note("iiopr.port", port);
    }
    if (c == 0 || len < 44) return;
    c[40] = 1;
    c[43] = 1;
}
