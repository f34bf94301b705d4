/* A program to stop in the debugger (doc/diagnosis.md and the demo): it adds the numbers 1 to 8 in a function
 * of its own and writes the sum on CSMT. Transaction ADDU. */
#include "sample.h"

__attribute__((noinline)) static int add_up(int n) {
    volatile int total = 0;
    for (int i = 1; i <= n; ++i)
        total += i;
    return total; /* the demo's breakpoint: total is complete here */
}

void main(const char *tranid, void *commarea, void *eib, uint32_t commlen, int16_t label) {
    char line[64];
    (void)tranid, (void)commarea, (void)commlen, (void)label;
    snprintf(line, sizeof line, "ADDU: the numbers 1 to 8 add up to %d", add_up(8));
    sample_writeq_td(eib, "CSMT", line);
}
