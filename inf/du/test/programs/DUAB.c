/* Waits for the note KOVATEST_AWAIT names, when it names one; then abends with a program check (ASRA): a store through a null pointer, after a note that it ran and a command
 * (a check before the program's first command counts as one in region code). */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    volatile int *nowhere = NULL;
    PinCA_ArgBlock t;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (getenv("KOVATEST_AWAIT") != NULL && !utx_await(getenv("KOVATEST_AWAIT"), 60)) return;
    t = kova_block(KOVA_FN_ASKTIME, 1u << KOVA_BIT_NOHANDLE);
    kova_api_exec_c(&t);
    utx_note("ab.ran", 1);
    *nowhere = 1;
    utx_note("ab.after", 1);
}
