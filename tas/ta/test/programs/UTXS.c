/* A start-up program that watches tasks of other servers: it STARTs UTXB twice while every server but its
 * own is busy, asks INQUIRE TASK about the running one (in another server) and the queued one, and force-
 * purges the running one. */
#include "utxprog.h"

#include <time.h>

enum { RUNNING = 229, DISPATCHABLE = 228, FORCEPURGE = 237 };

/* INQUIRE TASK(task) RUNSTATUS PROCESSID: EIBRESP. */
static uint32_t inquire(const void *eib, uint32_t task, uint32_t *status, uint32_t *pid) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_TASK, 0);
    utx_list(&b, KOVA_OP_TASK, task);
    utx_list_area(&b, KOVA_OP_RUNSTATUS, status);
    utx_list_area(&b, KOVA_OP_PROCESSID, pid);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* Waits up to 30 s for a UTXB task other than except with the given run status; its number, or 0. */
static uint32_t await_utxb(const void *eib, uint32_t except, uint32_t wanted, uint32_t *pid) {
    time_t until = time(NULL) + 30;
    do {
        uint32_t task = utx_find_task("UTXB", except), status = 0;
        *pid = 0;
        if (task != 0 && inquire(eib, task, &status, pid) == 0 && status == wanted) return task;
        usleep(20000);
    } while (time(NULL) < until);
    return 0;
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    uint32_t first, second, pid = 0, status = 0;
    char key[64];
    PinCA_ArgBlock b;
    (void)tran;
    (void)ca;
    (void)len;
    (void)label;
    utx_note("s.pid", (long)getpid());
    utx_note("s.start.resp", (long)utx_start(eib, "UTXB"));
    first = await_utxb(eib, 0, RUNNING, &pid);
    utx_note("s.first.task", (long)first);
    utx_note("s.first.pid", (long)pid);
    snprintf(key, sizeof key, "b.ran.%ld", (long)pid);
    /* A task seen running may not have reached its program yet; else the purge may end it before it notes
     * that it ran. */
    utx_await(key, 30);

    utx_note("s.start2.resp", (long)utx_start(eib, "UTXB"));
    second = await_utxb(eib, first, DISPATCHABLE, &pid);
    utx_note("s.second.task", (long)second);
    status = 0;
    pid = 99;
    utx_note("s.second.inquire.resp", (long)inquire(eib, second, &status, &pid));
    utx_note("s.second.status", (long)status);
    utx_note("s.second.pid", (long)pid);

    b = kova_block(KOVA_FN_SET_TASK, 1u << KOVA_BIT_NOHANDLE);
    utx_list(&b, KOVA_OP_TASK, first);
    utx_list(&b, KOVA_OP_PURGETYPE, FORCEPURGE);
    kova_api_exec_c(&b);
    utx_note("s.purge.resp", (long)utx_resp(eib));

    utx_note("s.done", 1);
    utx_return();
}
