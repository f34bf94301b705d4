/* The program of transaction WAIT: notes that it runs, then waits, giving up its thread between looks, until
 * the test releases it (the notes file's name with ".release") or a minute has passed. */
#include "kovanotes.h"

#include <time.h>

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char release[512];
    const char *notes = getenv("KOVATEST_NOTES");
    time_t until = time(NULL) + 60;
    PinCA_ArgBlock ret = kova_block(KOVA_FN_RETURN, 0);
    (void)tran;
    (void)ca;
    (void)eib;
    (void)len;
    (void)label;
    utx_note("wait", 1);
    snprintf(release, sizeof release, "%s.release", notes != NULL ? notes : "");
    while (access(release, F_OK) != 0 && time(NULL) < until) {
        PinCA_ArgBlock b = kova_block(KOVA_FN_SUSPEND, 0);
        kova_api_exec_c(&b);
        usleep(20000);
    }
    kova_api_exec_c(&ret);
}
