// The reporter of calls into subsystems not built yet: once per name and process, a trace event of the error
// component and a symptom record. The console is the operator's log and hears nothing of them.
#include "sup/er/super.h"
#include "sup/er/src/super_int.h"

#include "inf/tr/inftr.h"

#include <cstring>

namespace {

enum : uint32_t { EVENT_NOT_BUILT = 40 };

void report(const char *name, const char *where) {
    INFTR_EVENT(KOVA_COMP_SUPER, EVENT_NOT_BUILT, uint32_t(std::strlen(name)), name);
    SupER_FormatDiag("%s is not built in this region library (%s)", name, where);
    SupER_StoreSymptom("kova_not_built", KOVA_SERVICE_LEVEL, 0, 0, 0, SUPER_SOURCE_ASSERT, 0, 0,
                       SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
}

} // namespace

void super::reportNotBuilt() {
    kova_set_not_built_reporter(report);
}
