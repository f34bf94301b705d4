/* The program of transaction UTXT: it notes the process that runs it, then goes in and out of region code as
 * fast as it can (ADDRESS EIB, a command that waits for nothing) until the test releases it or a minute has
 * passed, so that a force purge lands anywhere in a command or between two. */
#include "utxprog.h"

#include <time.h>

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char key[64];
    void *got = NULL;
    unsigned long n = 0;
    time_t until = time(NULL) + 60;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    snprintf(key, sizeof key, "t.ran.%ld", (long)getpid());
    utx_note(key, 1);
    while ((++n & 0x3FF) != 0 || time(NULL) < until) {
        PinCA_ArgBlock b = kova_block(KOVA_FN_ADDRESS, 0);
        utx_list_area(&b, KOVA_OP_EIB, &got);
        kova_api_exec_c(&b);
    }
    snprintf(key, sizeof key, "t.ended.%ld", (long)getpid());
    utx_note(key, 1);
    utx_return();
}
