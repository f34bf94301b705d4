/* What external-call clients may leave behind, counted: the connections (their names, comma-separated, as
 * "census.connections"), the number of terminals ("census.terminals") and the transactions of the tasks
 * other than this one ("census.tasks"), then "census.done". */
#include "kovalist.h"

static void connections(const void *eib) {
    char seen[200] = "";
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_CONNECTION, 1u << KOVA_BIT_NOHANDLE);
    utx_list(&b, KOVA_OP_START, 0);
    kova_api_exec_c(&b);
    for (int i = 0; i < 200; ++i) {
        char conn[5] = {0};
        b = kova_block(KOVA_FN_INQUIRE_CONNECTION, 1u << KOVA_BIT_NOHANDLE);
        utx_list_area(&b, KOVA_OP_CONNECTION, conn);
        utx_list(&b, KOVA_OP_NEXT, 0);
        kova_api_exec_c(&b);
        if (utx_resp(eib) != 0) break;
        if (strlen(seen) + 6 < sizeof seen) {
            strcat(seen, conn);
            strcat(seen, ",");
        }
    }
    b = kova_block(KOVA_FN_INQUIRE_CONNECTION, 1u << KOVA_BIT_NOHANDLE);
    utx_list(&b, KOVA_OP_END, 0);
    kova_api_exec_c(&b);
    utx_note_text("census.connections", seen);
}

static void terminals(const void *eib) {
    long n = 0;
    PinCA_ArgBlock b = kova_block(KOVA_FN_INQUIRE_TERMINAL, 1u << KOVA_BIT_NOHANDLE);
    utx_list(&b, KOVA_OP_START, 0);
    kova_api_exec_c(&b);
    for (; n < 10000; ++n) {
        char term[5] = {0};
        b = kova_block(KOVA_FN_INQUIRE_TERMINAL, 1u << KOVA_BIT_NOHANDLE);
        utx_list_area(&b, KOVA_OP_TERMINAL, term);
        utx_list(&b, KOVA_OP_NEXT, 0);
        kova_api_exec_c(&b);
        if (utx_resp(eib) != 0) break;
    }
    b = kova_block(KOVA_FN_INQUIRE_TERMINAL, 1u << KOVA_BIT_NOHANDLE);
    utx_list(&b, KOVA_OP_END, 0);
    kova_api_exec_c(&b);
    utx_note("census.terminals", n);
}

static void tasks(const char *tran) {
    char seen[200] = "";
    uint32_t *numbers = NULL;
    uint32_t i;
    char *ids = NULL;
    const uint32_t count = utx_task_list(&numbers, &ids);
    for (i = 0; i < count; ++i) {
        if (memcmp(ids + 4 * i, tran, 4) == 0 || strlen(seen) + 6 >= sizeof seen) continue;
        strncat(seen, ids + 4 * i, 4);
        strcat(seen, ",");
    }
    utx_note_text("census.tasks", seen);
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    connections(eib);
    terminals(eib);
    tasks(tran);
    utx_note_text("census.done", tran);
}
