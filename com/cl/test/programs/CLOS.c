/* Region B's operator, once the test says "oos": puts the client's terminal HT01 out of service (noted as
 * "oos.resp") and then notes "oos.done". */
#include "kovalist.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await("oos", 120)) return;
    utx_set2(eib, "oos", KOVA_FN_SET_TERMINAL, KOVA_OP_TERMINAL, "HT01", KOVA_OP_SERVSTATUS, 74, 0, 0);
    utx_note("oos.done", 1);
}
