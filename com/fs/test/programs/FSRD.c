/* The shipped READ benchmark's program (bench/bench_fsread.cpp): KOVATEST_READS READs of the 200-byte record
 * of key "BENCH001", INTO LENGTH 200. In B (transaction FSDB, at B's start): of its own file BENCHF, the loop
 * timed ("local.ns"), then "bdone". In A (FSDA): once the test says "go", of REMF, A's remote definition of
 * B's BENCHF, one READ untimed (the conversation's start) and then the loop timed ("shipped.ns"), then
 * "done". */
#include "../../../../dam/fi/test/programs/fcprog.h"
#include "fsprograms.h"

static long loop(const void *eib, const char *file, long n) {
    char area[200];
    int16_t length;
    long i, started = fs_now_ns();
    for (i = 0; i < n; ++i) {
        length = (int16_t)sizeof area;
        if (fc_read(eib, file, "BENCH001", area, &length, 0) != 0 || length != 200) return -1;
    }
    return fs_now_ns() - started;
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const long n = fs_rounds("KOVATEST_READS");
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    if (strncmp(tran, "FSDB", 4) == 0) {
        utx_note("local.ns", loop(eib, "BENCHF", n));
        utx_note("bdone", 1);
        return;
    }
    if (!utx_await("go", 600)) return;
    if (loop(eib, "REMF", 1) < 0) {
        utx_note("shipped.ns", -1);
    } else {
        utx_note("shipped.ns", loop(eib, "REMF", n));
    }
    utx_note("done", 1);
}
