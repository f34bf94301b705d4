// Until the user exits are built no process has loaded an exit program.
#include "tas/pr/taspr.h"

#include <atomic>

KOVA_EXPORT TasPR_GLUEEntryFn TasPR_GLUEEntry(uint32_t) {
    static std::atomic<bool> saidEntry{false};
    if (!saidEntry.exchange(true)) KOVA_NOT_BUILT("TasPR_GLUEEntry");
    return nullptr;
}
