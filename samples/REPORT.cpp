// Transaction RPRT, the sample in C++: writes each item of the temporary-storage queue PAYLOG to CSMT and
// deletes the queue. A C++ program gives the region an unmangled entry named "main" (C++ reserves that
// name, so the function gets it as its symbol), lets no exception leave it, and keeps objects with
// destructors out of the way of commands that leave the program by a jump (RETURN, XCTL, ABEND).
#include "sample.h"

#include <cstdio>

namespace {

void report(const void *eib) {
    char item[120], line[160];
    int items = 0;
    while (sample_readq_ts_next(eib, "PAYLOG", item, sizeof item) == 0) {
        std::snprintf(line, sizeof line, "RPRT: PAYLOG item %d: %s", ++items, item);
        sample_writeq_td(eib, "CSMT", line);
    }
    std::snprintf(line, sizeof line, "RPRT: PAYLOG had %d item(s); DELETEQ TS answered %u", items,
                  static_cast<unsigned>(sample_deleteq_ts(eib, "PAYLOG")));
    sample_writeq_td(eib, "CSMT", line);
}

} // namespace

extern "C" void report_main(const char *tranid, void *commarea, void *eib, uint32_t commlen,
                            int16_t label) __asm__("main");

extern "C" void report_main(const char *, void *, void *eib, uint32_t, int16_t) {
    try {
        report(eib);
    } catch (...) {
        sample_writeq_td(eib, "CSMT", "RPRT: failed");
    }
}
