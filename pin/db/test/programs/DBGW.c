/* A program to debug: its work is done in a function of its own that keeps a local variable. */
#include "kovanotes.h"

__attribute__((noinline)) static long dbg_report(long value) {
    __asm__ volatile("" ::: "memory");
    return value;
}

__attribute__((noinline)) int dbg_work(int n) {
    volatile int total = n * 6;
    dbg_report(total); /* the debugger's stop: total is set */
    return total;
}

void main(const char *tran, void *ca, void *eib, uint32_t len, int16_t label) {
    (void)tran;
    (void)ca;
    (void)eib;
    (void)len;
    (void)label;
    utx_note("gw.total", (long)dbg_work(7));
}
