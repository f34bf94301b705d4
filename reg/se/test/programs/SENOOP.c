/* Notes that it ran: the program of the key-5 transaction and of the LINK target with key 5. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note_text("noop.ran", tran);
}
