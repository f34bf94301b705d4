// The reporter of calls into subsystems not built yet: once per name and process, a trace event of the error
// component and a line in the region directory's note file "notbuilt". Neither the console nor the symptom
// files hear of them: a normal start and stop reach such calls, and the symptom files keep the failures.
#include "sup/er/super.h"
#include "sup/er/src/super_int.h"

#include "inf/tr/inftr.h"
#include "sup/os/supos_security.h"
#include "sup/pr/suppr_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

enum : uint32_t { EVENT_NOT_BUILT = 40 };

void report(const char *name, const char *where) {
    INFTR_EVENT(KOVA_COMP_SUPER, EVENT_NOT_BUILT, uint32_t(std::strlen(name)), name);
    // Outside a region (a tool) the trace event is all.
    const char *dir = SupPR_GetNames(SUPPR_NAME_REGION_DIR);
    if (dir == nullptr || *dir == '\0') return;
    const int saved = errno;
    FILE *notes = SupOS_fopen((std::string(dir) + "/notbuilt").c_str(), "a");
    if (notes != nullptr) {
        char when[32] = "";
        const time_t now = time(nullptr);
        struct tm local {};
        if (localtime_r(&now, &local) != nullptr)
            std::strftime(when, sizeof when, "%m/%d/%y %H:%M:%S", &local);
        // One short line in one write: processes of the region append to the file at once.
        std::fprintf(notes, "%s %s[%d]: %s is not built in this region library (%s)\n", when,
                     program_invocation_short_name, int(getpid()), name, where);
        std::fclose(notes);
    }
    errno = saved;
}

} // namespace

void super::reportNotBuilt() {
    kova_set_not_built_reporter(report);
}
