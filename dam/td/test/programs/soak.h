/* What the crash soak's programs share: worker w's recoverable TS queue "SKTSw", its logical TD queue
 * "SKLw" and the request ids of its protected STARTs "SKwcckkk" (cycle c, unit of work k); the cycle from
 * KOVATEST_CYCLE. */
#ifndef SOAK_H
#define SOAK_H

#include "../../../ts/test/programs/tsprog.h"
#include "tdq.h"

#define SOAK_WORKERS 4
#define SOAK_UNITS 4

static inline int soak_cycle(void) {
    const char *c = getenv("KOVATEST_CYCLE");
    return c != NULL ? atoi(c) : 0;
}

static inline void soak_names(int w, char ts[9], char td[5]) {
    memcpy(ts, "SKTS0\0\0\0", 9);
    memcpy(td, "SKL0", 5);
    ts[4] = td[3] = (char)('0' + w % 10);
}

#endif
