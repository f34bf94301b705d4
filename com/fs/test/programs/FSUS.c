/* The two-phase commit benchmark's program (bench/bench_twophase.cpp), in A: for each of REMK (B's BENCHF
 * over kova_tcp) and REMW (the same over wexa_tcp), one round untimed (the conversation's start), then rounds
 * timed of READ UPDATE of key "BENCH001", REWRITE and SYNCPOINT, in KOVATEST_SLICES slices (1 when not set)
 * of KOVATEST_ROUNDS / slices rounds each, so that the test times its bare side between them on the same
 * machine. Slice N starts once the test says "goN" and notes its own nanoseconds ("kovaN.ns", "wexaN.ns")
 * and then "sliceN"; at the end the sums ("kova.ns", "wexa.ns"; -1 when a step failed) and "done".
 * KOVATEST_ONLY=REMW (or REMK) runs that file's loops alone, so that a trace of the run holds one path. */
#include "../../../../dam/fi/test/programs/fcprog.h"
#include "fsprograms.h"

#include <stdio.h>
#include <string.h>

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

/* The slice's loop of file added to *sum, noted as key; a failed loop leaves *sum at -1. */
static void slice(const void *eib, const char *file, long n, const char *key, long *sum) {
    const char *only = getenv("KOVATEST_ONLY");
    const long ns = *sum < 0 ? -1 : only != NULL && strcmp(only, file) != 0 ? 0 : loop(eib, file, n);
    utx_note(key, ns);
    *sum = ns < 0 ? -1 : *sum + ns;
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    const long n = fs_rounds("KOVATEST_ROUNDS");
    const char *given = getenv("KOVATEST_SLICES");
    const long slices = given != NULL && atol(given) > 0 ? atol(given) : 1;
    long s, kova = 0, wexa = 0;
    char key[32];
    UTX_UNUSED_ARGS(tran, ca, eib, len, label);
    for (s = 1; s <= slices; ++s) {
        snprintf(key, sizeof key, "go%ld", s);
        if (!utx_await(key, 600)) return;
        if (s == 1) {
            slice(eib, "REMK", 1, "kova0.ns", &kova);
            slice(eib, "REMW", 1, "wexa0.ns", &wexa);
            kova = kova < 0 ? -1 : 0;
            wexa = wexa < 0 ? -1 : 0;
        }
        snprintf(key, sizeof key, "kova%ld.ns", s);
        slice(eib, "REMK", n / slices, key, &kova);
        snprintf(key, sizeof key, "wexa%ld.ns", s);
        slice(eib, "REMW", n / slices, key, &wexa);
        snprintf(key, sizeof key, "slice%ld", s);
        utx_note(key, 1);
    }
    utx_note("kova.ns", kova);
    utx_note("wexa.ns", wexa);
    utx_note("done", 1);
}
