/* A start-up program that asks of short tasks while they end: it STARTs UTXN round after round and asks
 * INQUIRE TASK (and SET TASK PRIORITY) of it until the task is gone, counting every answer whose fields are
 * not all one UTXN task's: its transaction, its user the same in every answer, and a start code that is
 * START's with its facility type, or none at all. */
#include "utxprog.h"

#include <sched.h>
#include <time.h>

enum { RUNNING = 229, ROUNDS = 25 };

struct answer {
    char tran[5], user[9], code[3];
    uint32_t status, type;
};

static uint32_t inquire(const void *eib, uint32_t task, struct answer *a) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_TASK, 1u << KOVA_BIT_NOHANDLE);
    memset(a, 0, sizeof *a);
    utx_list(&b, KOVA_OP_TASK, task);
    utx_list_area(&b, KOVA_OP_TRANSACTION, a->tran);
    utx_list_area(&b, KOVA_OP_USERID, a->user);
    utx_list_area(&b, KOVA_OP_STARTCODE, a->code);
    utx_list_area(&b, KOVA_OP_RUNSTATUS, &a->status);
    utx_list_area(&b, KOVA_OP_FACILITYTYPE, &a->type);
    kova_api_exec_c(&b);
    return utx_resp(eib);
}

/* Why a is not one UTXN task's (its first answer's user in user), or NULL. */
static const char *fault(const struct answer *a, const char *user) {
    if (memcmp(a->tran, "UTXN", 4) != 0) return "transaction";
    if (a->user[0] == ' ' || a->user[0] == '\0' || memcmp(a->user, user, 8) != 0) return "user";
    if (memcmp(a->code, "S ", 2) == 0 && a->type == 233 && a->status == RUNNING) return NULL;
    if ((a->code[0] == ' ' || a->code[0] == '\0') && a->type == 0) return NULL;
    return "start code";
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    int round;
    long inquired = 0, bad = 0, setBad = 0, missed = 0;
    char first[96] = "";
    time_t until = time(NULL) + 20;
    UTX_UNUSED_ARGS(tran, ca, NULL, len, label);
    for (round = 0; round < ROUNDS && time(NULL) < until; ++round) {
        uint32_t task = 0;
        struct answer a;
        char user[9];
        /* The task may be gone before it is seen: the round is lost then. */
        const time_t seen = time(NULL) + 1;
        utx_start(eib, "UTXN");
        while (task == 0 && time(NULL) < seen)
            task = utx_find_task("UTXN", 0);
        if (inquire(eib, task, &a) != 0) {
            ++missed;
            continue;
        }
        memcpy(user, a.user, sizeof user);
        do {
            const char *why = fault(&a, user);
            const uint32_t set = utx_set_priority(eib, task, 7);
            ++inquired;
            if (why != NULL && bad++ == 0)
                snprintf(first, sizeof first, "%s: %.4s/%.8s/%.2s/%u/%u", why, a.tran, a.user, a.code,
                         (unsigned)a.status, (unsigned)a.type);
            if (set != 0 && set != KOVA_RESP_TASKIDERR) ++setBad;
            sched_yield(); /* an end that waits for the area's mutex gets it between two asks */
        } while (inquire(eib, task, &a) == 0);
    }
    utx_note("i.rounds", round);
    utx_note("i.inquired", inquired);
    utx_note("i.missed", missed);
    utx_note("i.bad", bad);
    utx_note_text("i.first", first);
    utx_note("i.setbad", setBad);
    utx_note("i.done", 1);
    utx_return();
}
