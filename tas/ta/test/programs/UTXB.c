/* The program of transaction UTXB: it notes the process that runs it, then waits, giving up its thread
 * between looks, until the test releases it (the notes file's name with ".release") or a minute has passed. */
#include "utxprog.h"

#include <time.h>

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char key[64], release[512];
    const char *notes = getenv("KOVATEST_NOTES");
    time_t until = time(NULL) + 60;
    (void)tran;
    (void)ca;
    (void)eib;
    (void)len;
    (void)label;
    snprintf(key, sizeof key, "b.ran.%ld", (long)getpid());
    utx_note(key, 1);
    snprintf(release, sizeof release, "%s.release", notes != NULL ? notes : "");
    while (access(release, F_OK) != 0 && time(NULL) < until) {
        PinCA_ArgBlock b = kova_block(KOVA_FN_SUSPEND, 0);
        kova_api_exec_c(&b);
        usleep(20000);
    }
    snprintf(key, sizeof key, "b.ended.%ld", (long)getpid());
    utx_note(key, 1);
    utx_return();
}
