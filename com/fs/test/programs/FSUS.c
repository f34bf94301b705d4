/* The two-phase commit benchmark's program (bench/bench_twophase.cpp), in A once the test says "go": for each
 * of REMK (B's BENCHF over kova_tcp) and REMW (the same over wexa_tcp), one round untimed (the conversation's
 * start) and then KOVATEST_ROUNDS rounds timed of READ UPDATE of key "BENCH001", REWRITE and SYNCPOINT
 * ("kova.ns", "wexa.ns"; -1 when a step failed), then "done". */
#include "../../../../dam/fi/test/programs/fcprog.h"
#include "fsprograms.h"

static long loop(const void *eib, const char *file, long n) {
    char area[200];
    int16_t length;
    long i, started = fs_now_ns();
    for (i = 0; i < n; ++i) {
        length = (int16_t)sizeof area;
        if (fc_read(eib, file, "BENCH001", area, &length, 1) != 0 || length != 200) return -1;
        area[199] = (char)('a' + i % 26);
        if (fc_rewrite(eib, file, area, 200) != 0 || fc_syncpoint(eib, 0) != 0) return -1;
    }
    return fs_now_ns() - started;
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const long n = fs_rounds("KOVATEST_ROUNDS");
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (!utx_await("go", 600)) return;
    utx_note("kova.ns", loop(eib, "REMK", 1) < 0 ? -1 : loop(eib, "REMK", n));
    utx_note("wexa.ns", loop(eib, "REMW", 1) < 0 ? -1 : loop(eib, "REMW", n));
    utx_note("done", 1);
}
