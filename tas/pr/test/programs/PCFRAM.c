/* Notes the word of its run frame at each call. Run without a COMMAREA it LINKs to itself twice with one;
 * with the COMMAREA "overwrite" it writes over the end tag behind its run frame. */
#include "pctest.h"

#include <stdio.h>

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static long calls;
    char key[32];
    const uint32_t frame = kova_eib_word(eib, KOVA_EIB_RUNFRAME);
    (void)tran;
    (void)label;
    snprintf(key, sizeof key, "frame.%ld", ++calls);
    kova_test_note(key, (long)frame);
    if (ca == NULL) {
        char again[8] = "again";
        pc_link("PCFRAM", again, sizeof again);
        pc_link("PCFRAM", again, sizeof again);
    } else if (len >= 9 && memcmp(ca, "overwrite", 9) == 0) {
        memset((char *)(uintptr_t)frame + 296, 'X', 8);
    }
}
