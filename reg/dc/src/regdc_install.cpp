// Install at region start: every class's Install callback in class order, XAD in its own mode at an auto
// start, one combined result. The callbacks come from the class descriptor table; a process may put its
// own in front of a class's (RegDC_SetInstallCallback) while the class's owner has none built.
#include "reg/dc/src/regdc_int.h"

#include <atomic>

namespace {

std::atomic<RegDC_InstallFn> installOverride[REGDC_CLASS_COUNT];

constexpr int32_t kModeCold = 2;
constexpr int32_t kModeAuto = 3;
constexpr int32_t kModeXAAuto = 6; // the XA definitions come from the permanent file at every start

} // namespace

KOVA_EXPORT RegDC_InstallFn RegDC_SetInstallCallback(int32_t Class, RegDC_InstallFn Install) {
    if (Class < 0 || Class >= REGDC_CLASS_COUNT) return nullptr;
    return installOverride[Class].exchange(Install);
}

uint32_t RegDC_Install(int32_t Mode, void *Args) {
    bool failed = false;
    for (int32_t c = 0; c < REGDC_CLASS_COUNT; ++c) {
        RegDC_InstallFn install = installOverride[c].load();
        if (install == nullptr) install = RegDC_ClassDescriptorTable[c].Install;
        if (install == nullptr) continue; // RD and MD: the region record is in, monitoring has nothing
        const int32_t mode = c == REGDC_CLASS_XA && Mode == kModeAuto ? kModeXAAuto : Mode;
        if (install(mode, Args) != 0) failed = true; // the classes after it still install
    }
    return failed ? REGDC_EINSTALL_FAILED : QMV_OK;
}
