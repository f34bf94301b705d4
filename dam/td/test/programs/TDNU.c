/* A region whose physically recoverable queue file has a non-unique index: a write of the non-recoverable
 * queue Q1 works, then the write of the physical queue QP ends the task (A22B); each step notes itself. */
#include "tdq.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    utx_note("nu.q1", (long)tdq_write(eib, "Q1", "kept", 4));
    utx_note("nu.qp", 1);
    utx_note("nu.after", (long)tdq_write(eib, "QP", "lost", 4));
}
