/* Intrapartition queues on the structured file server: records of Q1 written, a trigger level of 3 on QN,
 * a physical queue read and committed while the test looks at its saved read pointer, DELETEQ TD of ten
 * records and the write after it, and a logical write that transaction TDB meets before and after this
 * unit of work commits. Each step notes its EIBRESP. */
#include "tdq.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char into[64] = {0};
    char name[16];
    int16_t length;
    int i;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);

    utx_note("q1.1", (long)tdq_write(eib, "Q1", "a", 1));
    utx_note("q1.2", (long)tdq_write(eib, "Q1", "bb", 2));
    utx_note("q1.3", (long)tdq_write(eib, "Q1", "ccc", 3));

    for (i = 1; i <= 5; ++i) {
        snprintf(name, sizeof name, "qn.%d", i);
        utx_note(name, (long)tdq_write(eib, "QN", "trigger", 7));
    }
    utx_note("qn.done", 1);

    utx_note("qp.w", (long)(tdq_write(eib, "QP", "p0", 2) + tdq_write(eib, "QP", "p1", 2)));
    length = (int16_t)(sizeof into - 1);
    utx_note("qp.read", (long)tdq_read(eib, "QP", into, &length, 0));
    utx_note_text("qp.data", into);
    utx_note("qp.done", 1);
    if (!utx_await("t.qp", 60)) return;
    utx_note("qp.sync", (long)tdq_syncpoint(eib));

    for (i = 0; i < 10; ++i) {
        snprintf(name, sizeof name, "d%d", i);
        tdq_write(eib, "QD", name, 2);
    }
    for (i = 0; i < 4; ++i) {
        length = (int16_t)(sizeof into - 1);
        tdq_read(eib, "QD", into, &length, 0);
    }
    utx_note("qd.delete", (long)tdq_delete(eib, "QD"));
    utx_note("qd.write", (long)tdq_write(eib, "QD", "after", 5));
    utx_note("qd.done", 1);

    utx_note("ql.write", (long)tdq_write(eib, "QL", "logical", 7));
    utx_note("ql.start", (long)tdq_start(eib, "TDB"));
    if (!utx_await("b.busy", 60)) return;
    if (!utx_await("t.ql", 60)) return;
    utx_note("ql.sync", (long)tdq_syncpoint(eib));
    utx_note("a.done", 1);
}
