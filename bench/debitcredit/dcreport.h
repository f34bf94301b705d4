/* The line the debit-credit senders (dcclient, dchops) end with: "transactions=T failed=F tps=R latency_ms=L
 * p50_ms=M p99_ms=P max_ms=X" (latency: the mean of the calls, then the median, 99th percentile and longest
 * of the calls' times kept in ALL, which it sorts). Returns the program's exit code: 0 when no call failed.
 */
#pragma once

#include <stdio.h>
#include <stdlib.h>

static int dc_byTime(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static inline int dc_report(double *all, long kept, long done, long failed, double elapsed, double busy) {
    qsort(all, (size_t)kept, sizeof(double), dc_byTime);
    printf("transactions=%ld failed=%ld tps=%.1f latency_ms=%.3f p50_ms=%.3f p99_ms=%.3f max_ms=%.3f\n", done,
           failed, (double)(done - failed) / elapsed, done > 0 ? busy * 1000 / (double)done : 0.0,
           kept > 0 ? all[kept / 2] * 1000 : 0.0, kept > 0 ? all[kept * 99 / 100] * 1000 : 0.0,
           kept > 0 ? all[kept - 1] * 1000 : 0.0);
    return failed == 0 ? 0 : 1;
}
