/* Stands in for temporary storage's restart with a damaged start-data queue: writes queue TIBAD001 whose
 * item 1 has 100 bytes, not an element's 116, and hands it to the restart's rebuild of elements, which
 * halts the region. */
#include "kovanotes.h"

#include <dlfcn.h>

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    static char item[100];
    int16_t number = 0;
    void (*restore)(const char *);
    PinCA_ArgBlock b = kova_block(KOVA_FN_WRITEQ_TS, 1u << KOVA_BIT_WRITEQ_TS_QUEUE | 1u << KOVA_BIT_WRITEQ_TS_FROM |
                                                         1u << KOVA_BIT_WRITEQ_TS_LENGTH |
                                                         1u << KOVA_BIT_WRITEQ_TS_ITEM | 1u << KOVA_BIT_WRITEQ_TS_MAIN |
                                                         1u << KOVA_BIT_NOHANDLE);
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    memcpy(item, "QMV07ICE", 8);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITEQ_TS_QUEUE], "TIBAD001");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TS_FROM], item);
    kova_slot_set16(b.ArgValues[KOVA_BIT_WRITEQ_TS_LENGTH], (int16_t)sizeof item);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TS_ITEM], &number);
    kova_api_exec_c(&b);
    utx_note("bad.write.resp", (long)utx_resp(eib));
    *(void **)&restore = dlsym(RTLD_DEFAULT, "ConTI_RestoreICE");
    utx_note("bad.found", restore != NULL);
    if (restore != NULL) restore("TIBAD001");
    utx_note("bad.returned", 1); /* not reached: the region halts */
}
