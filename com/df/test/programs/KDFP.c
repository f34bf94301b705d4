/* The program that kovadef's tests install: notes each run, and with KOVATEST_NOTES".hold" present waits
 * (giving up its thread between looks) until the test removes that file or a minute has passed. */
#include "kovanotes.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char hold[512];
    const char *notes = getenv("KOVATEST_NOTES");
    time_t until = time(NULL) + 60;
    PinCA_ArgBlock ret = kova_block(KOVA_FN_RETURN, 0);
    (void)tran;
    (void)ca;
    (void)eib;
    (void)len;
    (void)label;
    snprintf(hold, sizeof hold, "%s.hold", notes != NULL ? notes : "");
    utx_note("kdfp", 1);
    while (access(hold, F_OK) == 0 && time(NULL) < until) {
        PinCA_ArgBlock b = kova_block(KOVA_FN_SUSPEND, 0);
        kova_api_exec_c(&b);
        usleep(20000);
    }
    kova_api_exec_c(&ret);
}
