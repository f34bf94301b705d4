/* The autoinstall user program of the terminal test (transaction CHAT): notes each call of its uninstall form
 * as "uninstall" and returns. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("uninstall", (long)len);
}
