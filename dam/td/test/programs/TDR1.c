/* The start-up program of the two-server read test: it and TDR2 (started on the other server) read the
 * input queue TINP in turn, each getting the next record; past the end both get QZERO, and the record the
 * test appends then is the next one read. */
#include "tdread.h"

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    char into[64];
    PinCA_ArgBlock s;
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);

    utx_note("r1.pid", (long)getpid());
    readq(eib, "TINP", into, sizeof into);
    utx_note_text("r1.first", into);
    s = kova_block(KOVA_FN_START, 1u << KOVA_BIT_START_TRANSID | 1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(s.ArgValues[KOVA_BIT_START_TRANSID], "TDR2");
    kova_api_exec_c(&s);
    if (!utx_await("r2.first", 30)) return;
    readq(eib, "TINP", into, sizeof into);
    utx_note_text("r1.second", into);
    utx_note("r1.read", 1);
    if (!utx_await("r2.end", 30)) return;
    utx_note("r1.end", (long)readq(eib, "TINP", into, sizeof into));
    if (!utx_await("appended", 30)) return;
    utx_note("r1.appended.resp", (long)readq(eib, "TINP", into, sizeof into));
    utx_note_text("r1.appended", into);
    utx_note("r1.done", 1);
}
