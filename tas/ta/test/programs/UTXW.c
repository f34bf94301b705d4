/* The program of transaction UTXW: waits up to two seconds for the priority UTXQ sets for it (77) and notes
 * the one it runs with under its task number ("w.<number>"). */
#include "utxprog.h"

#include <time.h>

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const uint32_t task = (uint32_t)utx_task_number(eib);
    const time_t until = time(NULL) + 2;
    uint32_t priority = 0;
    char key[32];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    do {
        PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_TASK, 1u << KOVA_BIT_NOHANDLE);
        utx_list(&b, KOVA_OP_TASK, task);
        utx_list_area(&b, KOVA_OP_PRIORITY, &priority);
        kova_api_exec_c(&b);
    } while (priority != 77 && time(NULL) < until);
    snprintf(key, sizeof key, "w.%u", (unsigned)task);
    utx_note(key, (long)priority);
    utx_return();
}
