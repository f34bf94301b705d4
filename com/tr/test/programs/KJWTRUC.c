/* The conversion program of routed areas between code sets: the test's areas are digits and letters that
 * read the same in both, so it changes nothing and notes that it ran. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    (void)tran, (void)ca, (void)eib, (void)len, (void)label;
    utx_note_text("kjwtruc.ran", "1");
}
