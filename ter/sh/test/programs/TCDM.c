/* DUMP TRANSACTION DUMPCODE('TCDM') on the client's terminal: the dump asks the client for its own. */
#include "tcprog.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    PinCA_ArgBlock b = kova_block(KOVA_FN_DUMP_TRANSACTION,
                                  1u << KOVA_BIT_NOHANDLE | 1u << KOVA_BIT_DUMP_TRANSACTION_DUMPCODE);
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_DUMP_TRANSACTION_DUMPCODE], "TCDM");
    kova_api_exec_c(&b);
    utx_note("dm_resp", (long)tc_resp(eib));
    tc_return(NULL);
}
