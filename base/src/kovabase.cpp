// The two reports of the base layer: a call into a subsystem not built yet (once per name and process, since
// some are called once per definition, to the reporter the error component installs), and an address that
// a region word cannot hold (to standard error: it must work before any module is set up).
#include "base/kovabase.h"
#include "base/regionptr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

struct NotBuilt {
    std::mutex Mutex;
    std::set<std::string> Said;
    std::vector<std::pair<std::string, std::string>> Waiting; // met before the reporter came
    kova_not_built_reporter Reporter = nullptr;
};
NotBuilt &notBuilt() {
    static NotBuilt *n = new NotBuilt; // never freed: callable at exit
    return *n;
}

std::string whereOf(const char *file, int line) {
    return std::string(kova_source_name(file)) + ":" + std::to_string(line);
}

// A report made while this thread reports already (the reporter itself met a not-built body) waits.
thread_local bool reporting = false;

} // namespace

KOVA_EXPORT const char *kova_source_name(const char *file) {
    if (file == nullptr) return "";
    const char *slash = std::strrchr(file, '/');
    return slash != nullptr ? slash + 1 : file;
}

KOVA_EXPORT void kova_not_built(const char *name, const char *file, int line) {
    NotBuilt &n = notBuilt();
    const std::string key = name != nullptr ? name : "";
    kova_not_built_reporter reporter;
    {
        std::lock_guard<std::mutex> guard(n.Mutex);
        if (!n.Said.insert(key).second) return;
        reporter = n.Reporter;
        if (reporter == nullptr || reporting) {
            n.Waiting.emplace_back(key, whereOf(file, line));
            return;
        }
    }
    reporting = true;
    reporter(key.c_str(), whereOf(file, line).c_str());
    reporting = false;
}

KOVA_EXPORT kova_not_built_reporter kova_set_not_built_reporter(kova_not_built_reporter reporter) {
    NotBuilt &n = notBuilt();
    std::vector<std::pair<std::string, std::string>> waiting;
    kova_not_built_reporter before;
    {
        std::lock_guard<std::mutex> guard(n.Mutex);
        before = n.Reporter;
        n.Reporter = reporter;
        if (reporter != nullptr) waiting.swap(n.Waiting);
    }
    reporting = true;
    for (const auto &[name, where] : waiting)
        reporter(name.c_str(), where.c_str());
    reporting = false;
    return before;
}

// Going on would leave a wild link in region memory that another process follows later, far from the cause:
// stop here, where the faulty store is still on the stack for the traceback.
KOVA_EXPORT void kova_region_word_overflow(const void *p) {
    std::fprintf(stderr, "KOVA: address %p lies above 4 GiB and cannot be stored in a region pointer\n", p);
    std::fflush(stderr);
    std::abort();
}
