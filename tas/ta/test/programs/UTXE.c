/* The program that the routing exit of the real-region tests chooses for transaction UTXD: it notes that it
 * ran and under which transaction, and returns. */
#include "utxprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    (void)ca;
    (void)eib;
    (void)len;
    (void)label;
    utx_note("e.ran", 1);
    utx_note_chars("e.tran", tran, 4);
    utx_return();
}
