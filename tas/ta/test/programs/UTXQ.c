/* A start-up program that sets the priority of tasks while they start: round after round it STARTs UTXW and
 * asks SET TASK PRIORITY(77) of it from the moment it can be found until the SET answers NORMAL, then asks
 * INQUIRE TASK whether its start had filled its area by then (a start code is answered only once it has),
 * and waits for the task to go. UTXW notes the priority it runs with. */
#include "utxprog.h"

#include <sched.h>
#include <time.h>

enum { ROUNDS = 25 };

/* INQUIRE TASK STARTCODE: EIBRESP, the code in code (blank while the start has not filled the area). */
static uint32_t startCode(const void *eib, uint32_t task, char code[3]) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_TASK, 1u << KOVA_BIT_NOHANDLE);
    memset(code, 0, 3);
    utx_list(&b, KOVA_OP_TASK, task);
    utx_list_area(&b, KOVA_OP_STARTCODE, code);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    int round;
    long inStart = 0, setBad = 0, missed = 0;
    const time_t until = time(NULL) + 30;
    UTX_UNUSED_ARGS(tran, ca, NULL, len, label);
    for (round = 0; round < ROUNDS && time(NULL) < until; ++round) {
        uint32_t task = 0, set = KOVA_RESP_TASKIDERR;
        char code[3];
        /* A server may be busy with the region's own work for a while. */
        const time_t seen = time(NULL) + 10;
        utx_start(eib, "UTXW");
        while (task == 0 && time(NULL) < seen)
            task = utx_find_task("UTXW", 0);
        /* TASKIDERR until a server has the task. */
        while (task != 0 && set == KOVA_RESP_TASKIDERR && time(NULL) < seen)
            set = utx_set_priority(eib, task, 77);
        if (set != 0)
            ++setBad;
        else if (startCode(eib, task, code) == 0 && (code[0] == ' ' || code[0] == '\0'))
            ++inStart;
        while (startCode(eib, task, code) == 0 && time(NULL) < until)
            sched_yield();
        if (startCode(eib, task, code) == 0) ++missed;
    }
    utx_note("q.rounds", round);
    utx_note("q.instart", inStart);
    utx_note("q.setbad", setBad);
    utx_note("q.missed", missed);
    utx_note("q.done", 1);
    utx_return();
}
