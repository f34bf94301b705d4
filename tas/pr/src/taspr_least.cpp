// The least a task needs of program levels until program control is built: a level is a count with its
// condition-handling level; running a program by name is refused as not valid.
#include "tas/co/tasco.h"
#include "sup/er/super.h"
#include "tas/pr/taspr.h"

#include <atomic>

namespace {
std::atomic<bool> said{false};
void notBuilt() {
    if (!said.exchange(true)) KOVA_NOT_BUILT("program levels");
}
// One task runs at a time in a process.
uint32_t levels = 0;
} // namespace

KOVA_EXPORT uint32_t TasPR_IncLevel(void) {
    notBuilt();
    TasCO_Initialise();
    ++levels;
    return QMV_OK;
}

KOVA_EXPORT void TasPR_Terminate(void) {
    notBuilt();
    for (; levels > 0; --levels)
        TasCO_Terminate();
}

KOVA_EXPORT uint32_t TasPR_LevelCount(void) {
    return levels;
}

KOVA_EXPORT uint32_t TasPR_IRun(const char *, void *, uint16_t, uint16_t, int32_t, int32_t, int32_t, int32_t,
                                int32_t, int32_t) {
    KOVA_NOT_BUILT("TasPR_IRun");
    return TASPR_RC_INVALID_PROGRAM;
}
