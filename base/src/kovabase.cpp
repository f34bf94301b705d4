// The two reports of the base layer: a call into a subsystem not built yet (once per name and process, since
// some are called once per definition), and an address that a region word cannot hold. Both write to
// standard error only: they must work before any module is set up.
#include "base/kovabase.h"
#include "base/regionptr.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

KOVA_EXPORT void kova_not_built(const char *name, const char *file, int line) {
    static std::mutex mutex;
    static std::set<std::string> *said = new std::set<std::string>; // never freed: callable at exit
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (!said->insert(name != nullptr ? name : "").second) return;
    }
    std::fprintf(stderr, "KOVA: %s is not built in this region library (%s:%d)\n", name, file, line);
    std::fflush(stderr);
}

// Going on would leave a wild link in region memory that another process follows later, far from the cause:
// stop here, where the faulty store is still on the stack for the traceback.
KOVA_EXPORT void kova_region_word_overflow(const void *p) {
    std::fprintf(stderr, "KOVA: address %p lies above 4 GiB and cannot be stored in a region pointer\n", p);
    std::fflush(stderr);
    std::abort();
}
