// The APPC library: named by KOVA_SNA_APPC_LIBRARY ("wappc32.so" by default). A bare name is looked for
// only in the install tree's library directory, a name with a directory only there, and that directory
// must be absolute: the current directory is never searched, so a region started elsewhere cannot pick up
// a stray library. A library others may change or replace is not loaded.
#include "com/sn/comsn.h"
#include "com/sn/src/comsn_int.h"

#include "sup/er/super.h"
#include "sup/os/supos_dll.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr uint32_t SITE_NOT_LOADED = 258, SITE_UNTRUSTED = 259;

// The library at path may be loaded: else why not is logged.
bool trusted(const char *path) {
    char why[600];
    if (SupOS_LibraryTrusted(path, why, sizeof why) != 0) return true;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV058228E, SITE_UNTRUSTED, why);
    return false;
}

ComSN_APPCEntries Appc{};

} // namespace

ComSN_APPCEntries &ComSN_Entries() {
    return Appc;
}

KOVA_EXPORT const char *SupOS_SNAAPPCLibraryName(void) {
    const char *name = std::getenv("KOVA_SNA_APPC_LIBRARY");
    return name != nullptr && name[0] != '\0' ? name : "wappc32.so";
}

KOVA_EXPORT int32_t SupOS_SNAAPPCLibraryPath(char *path, uint32_t size) {
    const char *name = SupOS_SNAAPPCLibraryName();
    int n;
    if (std::strchr(name, '/') != nullptr) {
        if (name[0] != '/') return 0;
        n = std::snprintf(path, size, "%s", name);
    } else {
        char install[256];
        SupPR_GetPath(0, install);
        if (install[0] != '/') return 0;
        n = std::snprintf(path, size, "%s/lib/%s", install, name);
    }
    return n > 0 && uint32_t(n) < size ? 1 : 0;
}

KOVA_EXPORT int32_t SupOS_LoadSNAAPPCLib(int32_t mandatory) {
    if (mandatory == 0 && SupOS_SNARegionInitialised() == 0) return 0;
    if (Appc.Handle != nullptr) ComSN_UnloadAPPCLib();
    char path[512];
    const char *name = SupOS_SNAAPPCLibraryName();
    void *handle = nullptr, *appc = nullptr;
    if (SupOS_SNAAPPCLibraryPath(path, sizeof path) == 0 || (access(path, F_OK) == 0 && !trusted(path)) ||
        SupOS_LoadDLO2(path, "APPC", &handle, &appc, 0, mandatory != 0 ? 1 : 0) != 0) {
        if (mandatory == 0) return 0;
        char diagnosis[600];
        std::snprintf(diagnosis, sizeof diagnosis, "Failed to load SNA library %s", name);
        SupER_HaltWithMessage("SupOS_LoadSNAAPPCLib", __LINE__, kova::msg::QMV058227E, SITE_NOT_LOADED,
                              "U5810", 0, diagnosis, name);
        SupER_Halt(SUPER_HALT_REGION);
        return 0;
    }
    Appc.Handle = handle;
    Appc.Appc = reinterpret_cast<appc_entry_t>(appc);
    int32_t all = 1;
    const struct {
        const char *Name;
        void **Slot;
    } rest[] = {{"WinAsyncAPPCEx", reinterpret_cast<void **>(&Appc.AsyncEx)},
                {"WinAPPCStartup", reinterpret_cast<void **>(&Appc.Startup)},
                {"WinAPPCCleanup", reinterpret_cast<void **>(&Appc.Cleanup)},
                {"WinAPPCCancelAsyncRequest", reinterpret_cast<void **>(&Appc.Cancel)}};
    for (const auto &r : rest)
        if (SupOS_QueryDLL(&Appc.Handle, r.Name, r.Slot) != 0) all = 0;
    return all;
}

void ComSN_UnloadAPPCLib() {
    if (Appc.Handle != nullptr) SupOS_UnloadDLO(&Appc.Handle, 0);
    Appc = ComSN_APPCEntries{};
}

KOVA_EXPORT int32_t SupOS_SNAAPPCLoaded(void) {
    return Appc.Appc != nullptr ? 1 : 0;
}
