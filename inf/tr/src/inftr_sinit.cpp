// Trace start of a process that has no region: its master area is data of the library, filled from fixed
// defaults and the environment, and the process trace starts against it as a region process's does against
// the region's. Nothing here reads region memory.
#include "inf/tr/src/inftr_int.h"

#include "sup/er/super.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Exported as InfTR_MasterTraceArea, the name clients know it by; the C++ name stays the type's.
KOVA_EXTERN_DATA InfTR_MasterTraceArea InfTR_StandAloneMaster __asm__("InfTR_MasterTraceArea");
InfTR_MasterTraceArea InfTR_StandAloneMaster = {};

namespace {

[[noreturn]] void standAloneAssert(const char *condition, int line) {
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV057002E, 840, condition, "InfTR_SInit", line, "inftr_sinit.cpp",
              int(KOVA_COMP_TR));
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV057003E, 841, "A57A");
    InfTR_ProcessTerminate();
    std::exit(99);
}

} // namespace

void InfTR_SInitOptions(char *out, size_t size) {
    if (size == 0) return;
    std::string text = "-d . -u . -A OFF -B OFF -E OFF -X OFF -M OFF -S OFF -U OFF -a 0 -b 131072 -t ALL=0";
    const char *trace = std::getenv("KOVATRACE");
    const char *external = std::getenv("KOVAEXTERNALTRACE");
    std::string added;
    if (trace != nullptr && std::strcmp(trace, "1") != 0) {
        added = std::string(" ") + trace + " ";
    } else if (trace != nullptr || external != nullptr) {
        if (trace != nullptr) added += " -A ON";
        if (external != nullptr) added += " -X ON";
        added += " -M ON -S ON -t ALL=5";
    }
    if (text.size() + added.size() < size) {
        text += added;
    } else {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV049036E, 842, "KOVATRACE");
    }
    std::memcpy(out, text.c_str(), std::min(text.size() + 1, size));
    out[size - 1] = 0;
}

KOVA_EXPORT void InfTR_SInit(const char *programPath, const char *regionName) {
    InfTR_MasterTraceArea *area = &InfTR_StandAloneMaster;
    std::memset(area, 0, sizeof *area);
    std::memcpy(area->Tag, "QMV49MST", 8);
    char options[1024];
    InfTR_SInitOptions(options, sizeof options);
    static_assert(sizeof area->Reserved_8 >= sizeof(drav_Mutex), "the area's mutex fits its place");
    drav_MutexInit(reinterpret_cast<drav_Mutex *>(area->Reserved_8));
    InfTR_UpdateMasterTrace(area, options, 0);
    SupPR_InitNames(regionName);
    // Publishes the process area before the master area, so no hook sees one without the other.
    InfTR_StartProcessTrace(area, programPath, regionName, 0, 0);
    // A process area that could not be made leaves both pointers null: that is the second check's failure.
    if (InfTR_CachePtr == nullptr) standAloneAssert("(InfTR_CachePtr != NULL)", __LINE__);
    if (InfTR_TracePtr == nullptr) standAloneAssert("(InfTR_TracePtr != NULL)", __LINE__);
}
