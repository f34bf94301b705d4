// Conversing with a terminal client until the terminal shell is built: the process's seam answers, or the
// conversation fails (no client can be reached), so that a task that converses ends as if its client had
// gone away.
#include "ter/sh/tersh.h"

#include "ter/sh/src/tersh_autoinstall.h"

#include <mutex>

namespace {

std::mutex seamMutex;
TerSH_ConverseSeam seam = {nullptr, nullptr};

TerSH_ConverseSeam current() {
    std::lock_guard<std::mutex> hold(seamMutex);
    return seam;
}

} // namespace

KOVA_EXPORT TerSH_ConverseSeam TerSH_SetConverseSeam(TerSH_ConverseSeam next) {
    std::lock_guard<std::mutex> hold(seamMutex);
    const TerSH_ConverseSeam before = seam;
    seam = next;
    return before;
}

KOVA_EXPORT uint32_t TerSH_Converse(void *details, void **data, uint16_t *length) {
    KOVA_NOT_BUILT("TerSH_Converse");
    const TerSH_ConverseSeam s = current();
    return s.Converse != nullptr ? s.Converse(details, data, length) : TERSH_ENOT_BUILT;
}

uint32_t (*tersh::uninstallStandIn())(const char *) {
    return current().UnInstall;
}
