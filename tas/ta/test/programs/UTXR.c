/* A start-up program that starts the dynamic transaction UTXD twice: the second time only after the routing
 * exit has been called for the first (a line in the file that KOVAUEX_LOG names), or 30 s have passed. */
#include "utxprog.h"

#include <time.h>

static int exit_called(void) {
    const char *path = getenv("KOVAUEX_LOG");
    char line[256];
    int found = 0;
    FILE *f = path != NULL ? fopen(path, "r") : NULL;
    if (f == NULL) return 0;
    while (!found && fgets(line, sizeof line, f) != NULL)
        found = strstr(line, "exit 25 ") != NULL;
    fclose(f);
    return found;
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    time_t until = time(NULL) + 30;
    (void)tran;
    (void)ca;
    (void)len;
    (void)label;
    utx_note("r.start1.resp", (long)utx_start(eib, "UTXD"));
    while (!exit_called() && time(NULL) < until)
        usleep(20000);
    utx_note("r.start2.resp", (long)utx_start(eib, "UTXD"));
    utx_note("r.done", 1);
    utx_return();
}
