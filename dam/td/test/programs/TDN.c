/* The task after TDLA backed out its read of QR: it reads the record itself. */
#include "tdq.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    tdq_note_read(eib, "QR", "n.read");
    utx_note("n.sync", (long)tdq_syncpoint(eib));
    utx_note("n.done", 1);
}
