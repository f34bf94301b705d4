/* The logical queue's second reader: READQ TD NOSUSPEND meets TDIA's uncommitted record (QBUSY); without
 * NOSUSPEND it waits for TDIA's unit of work and reads the record once it commits. */
#include "tdq.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char into[64] = {0};
    int16_t length = (int16_t)(sizeof into - 1);
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("b.nosuspend", (long)tdq_read(eib, "QL", into, &length, 1));
    utx_note("b.busy", 1);
    length = (int16_t)(sizeof into - 1);
    utx_note("b.read", (long)tdq_read(eib, "QL", into, &length, 0));
    utx_note_text("b.data", into);
    utx_note("b.done", 1);
}
