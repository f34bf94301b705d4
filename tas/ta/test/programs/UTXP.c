/* A start-up program that force-purges busy tasks of another server, round after round: each round STARTs
 * UTXT, waits until it runs its program in the other server, purges it and waits until the task is gone. */
#include "utxprog.h"

#include <time.h>

enum { RUNNING = 229, FORCEPURGE = 237, ROUNDS = 6 };

/* INQUIRE TASK(task) RUNSTATUS PROCESSID: EIBRESP. */
static uint32_t inquire(const void *eib, uint32_t task, uint32_t *status, uint32_t *pid) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_TASK, 1u << KOVA_BIT_NOHANDLE);
    utx_list(&b, KOVA_OP_TASK, task);
    utx_list_area(&b, KOVA_OP_RUNSTATUS, status);
    utx_list_area(&b, KOVA_OP_PROCESSID, pid);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    int round;
    char key[64], ran[64];
    UTX_UNUSED_ARGS(tran, ca, NULL, len, label);
    for (round = 0; round < ROUNDS; ++round) {
        uint32_t task = 0, pid = 0, status = 0;
        time_t until = time(NULL) + 60;
        PinCA_ArgBlock b;
        snprintf(key, sizeof key, "p.%d.start.resp", round);
        utx_note(key, (long)utx_start(eib, "UTXT"));
        do {
            task = utx_find_task("UTXT", 0);
            if (task != 0 && inquire(eib, task, &status, &pid) == 0 && status == RUNNING && pid != 0) {
                snprintf(ran, sizeof ran, "t.ran.%ld", (long)pid);
                if (utx_await(ran, 0)) break;
            }
            usleep(5000);
        } while (time(NULL) < until);
        snprintf(key, sizeof key, "p.%d.pid", round);
        utx_note(key, (long)pid);
        /* Somewhere in the loop of commands: a few to a few hundred of them in. */
        usleep((useconds_t)(round * 1500));
        b = kova_block(KOVA_FN_SET_TASK, 1u << KOVA_BIT_NOHANDLE);
        utx_list(&b, KOVA_OP_TASK, task);
        utx_list(&b, KOVA_OP_PURGETYPE, FORCEPURGE);
        kova_api_exec_c(&b);
        snprintf(key, sizeof key, "p.%d.purge.resp", round);
        utx_note(key, (long)utx_resp(eib));
        until = time(NULL) + 60;
        while (inquire(eib, task, &status, &pid) == 0 && time(NULL) < until)
            usleep(5000);
        snprintf(key, sizeof key, "p.%d.gone", round);
        utx_note(key, inquire(eib, task, &status, &pid) != 0);
    }
    utx_note("p.done", 1);
    utx_return();
}
