/* Region B's look at a unit of work in doubt, once the test says "inquire": it finds the mirror's task and
 * notes what INQUIRE TASK tells of its unit of work (UOWSTATE); with KOVATEST_FSIQ "purge" it then
 * force-purges that task (SET TASK FORCEPURGE). */
#include "fsprograms.h"

#include "../../../../tas/ta/test/programs/utxprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    uint32_t task = 0, state = 0;
    time_t until;
    PinCA_ArgBlock b;
    (void)tran;
    (void)ca;
    (void)len;
    (void)label;
    if (!utx_await("inquire", 120)) return;
    for (until = time(NULL) + 30; task == 0 && time(NULL) < until; usleep(20000))
        task = utx_find_task("CPMI", 0);
    utx_note("fsiq.task", (long)task);
    b = kova_block(KOVA_FN_INQUIRE_TASK, 0);
    utx_list(&b, KOVA_OP_TASK, task);
    utx_list_area(&b, KOVA_OP_UOWSTATE, &state);
    kova_api_exec_c(&b);
    utx_note("fsiq.inquire.resp", (long)utx_resp(eib));
    utx_note("fsiq.uowstate", (long)state);
    if (getenv("KOVATEST_FSIQ") != NULL && strcmp(getenv("KOVATEST_FSIQ"), "purge") == 0) {
        b = kova_block(KOVA_FN_SET_TASK, 1u << KOVA_BIT_NOHANDLE);
        utx_list(&b, KOVA_OP_TASK, task);
        utx_list(&b, KOVA_OP_PURGETYPE, 237); /* FORCEPURGE */
        kova_api_exec_c(&b);
        utx_note("fsiq.purge.resp", (long)utx_resp(eib));
    }
    utx_note("fsiq.done", 1);
    utx_return();
}
