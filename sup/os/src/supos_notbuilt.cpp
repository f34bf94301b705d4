// Report of a call into a subsystem that this build does not have yet, and the operating-system layer's own
// calls that are not built yet.
#include "base/kovabase.h"

#include <cstdio>

KOVA_EXPORT void kova_not_built(const char *name, const char *file, int line) {
    std::fprintf(stderr, "KOVA: %s is not built in this region library (%s:%d)\n", name, file, line);
    std::fflush(stderr);
}
