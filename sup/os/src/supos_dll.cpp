// Dynamic libraries over dlopen, with symbols bound at load and kept local, so that libraries exporting the
// same entry-point names never bind to each other's. dlerror gives only text: a missing file (error 2, the
// silent miss of an optional library) is told by a stat before the load, and other failures by the loader's
// text. Handles and entry points are native pointers, kept by the callers in process memory.
#include "sup/os/supos_dll.h"
#include "sup/os/src/supos_memclass.h"

#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "sup/er/super.h"
#include "sup/os/supos_security.h"
#include "sup/pr/suppr_sharelock.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kSymptomSource = 11;

std::string errorText(int error) {
    char buffer[128];
    return strerror_r(error, buffer, sizeof buffer); // the GNU form: returns the text
}

// The loader's last error of this thread; it is overwritten by the next loader call, so it is copied.
std::string loaderText() {
    const char *text = dlerror();
    return text != nullptr ? text : "";
}

void storeSymptom(const char *function, int32_t line, SupER_MessageNumber id, uint32_t msn,
                  uint32_t returnCode, const char *diag) {
    SupER_StoreSymptom(function, KOVA_SERVICE_LEVEL, line, id, msn, kSymptomSource, returnCode, 0, diag);
    SupER_FlushSymptom();
}

// How region memory was released around a call into a library's own code, so that exactly that is undone.
enum class Released {
    Nothing = SUPOS_RELEASED_NOTHING,
    ShareLock = SUPOS_RELEASED_SHARELOCK,
    Detached = SUPOS_RELEASED_DETACHED
};

Released releaseRegionMemory() {
    return Released(SupOS_ReleaseRegionMemory());
}

// Undoes releaseRegionMemory. The process cannot go on without the region memory it had, so a failed attach
// halts the region (U5802); routine names the caller in the diagnostic.
void takeBackRegionMemory(Released released, const char *routine) {
    const uint32_t result = SupOS_TakeBackRegionMemory(int32_t(released));
    if (result == 0) return;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV058133E, 30, routine, result);
    SupER_AssertFail("(AttachResult == 0)", routine, __LINE__, __FILE__, KOVA_COMP_SUPOS, 30, "U5802", 0,
                     SUPER_HALT_REGION, result, SUPER_CONSOLE, KOVA_SERVICE_LEVEL,
                     "Memory Attach failed in %s", routine);
}

// The Linux form of a caller's library path: '\' becomes '/' and a final ".dll" ".so". False when it does
// not fit path.
bool workingPath(const char *Path, char (&path)[PATH_MAX]) {
    const size_t length = std::strlen(Path);
    if (length >= sizeof path) return false;
    std::memcpy(path, Path, length + 1);
    SupOS_NormalisePath(path);
    if (length >= 4 && strcasecmp(path + length - 4, ".dll") == 0) std::strcpy(path + length - 4, ".so");
    return true;
}

// Loads path, or returns null with the reason as an errno value (ENOENT only for a file that is not there)
// and its text.
void *load(const char *path, int32_t release, int *error, std::string *text) {
    const bool searched = std::strchr(path, '/') == nullptr; // the loader's own search, not a file name
    struct stat st;
    if (!searched && stat(path, &st) != 0) {
        *error = errno;
        *text = errorText(*error);
        return nullptr;
    }
    const Released released = release != 0 ? releaseRegionMemory() : Released::Nothing;
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        *text = loaderText();
        // The loader ends its text with the system's text of the error it met.
        const std::string missing = errorText(ENOENT);
        const bool notFound = searched && std::string_view(*text).ends_with(missing);
        *error = notFound ? ENOENT : ENOEXEC;
    }
    takeBackRegionMemory(released, "SupOS_LoadDLO2");
    return handle;
}

// The address of entry point name in the library, or null with the loader's text.
void *resolve(void *handle, const char *name, std::string *text) {
    dlerror();
    void *address = dlsym(handle, name);
    if (address == nullptr) {
        *text = loaderText();
        if (text->empty()) *text = std::string(name) + ": the symbol's address is null";
    }
    return address;
}

// The program's own file name, or the empty text.
void programName(char *name, size_t size) {
    const ssize_t n = readlink("/proc/self/exe", name, size - 1);
    name[n > 0 ? n : 0] = 0;
}

// The pages of the loaded segment that holds address, from the loader's own program headers: the mapping
// the loader made for it, found without reading /proc/self/maps, whose text the kernel builds afresh for
// every read (a program that is not resident is described at every load).
struct SegmentQuery {
    uintptr_t address, page, start, end;
};

int findSegment(struct dl_phdr_info *info, size_t, void *data) {
    auto *q = static_cast<SegmentQuery *>(data);
    const uintptr_t page = q->page;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const uintptr_t low = info->dlpi_addr + ph.p_vaddr;
        if (q->address < low || q->address >= low + ph.p_memsz) continue;
        q->start = low & ~(page - 1);
        q->end = (low + ph.p_memsz + page - 1) & ~(page - 1);
        return 1;
    }
    return 0;
}

bool segmentOf(uintptr_t address, uintptr_t *start, uintptr_t *end) {
    SegmentQuery q{address, uintptr_t(sysconf(_SC_PAGESIZE)), 0, 0};
    if (dl_iterate_phdr(findSegment, &q) == 0) return false;
    *start = q.start;
    *end = q.end;
    return true;
}

} // namespace

KOVA_EXPORT uint32_t SupOS_LoadDLO2(const char *Path, const char *EntryPointName, void **HandleP,
                                    void **EntryPointAddressP, int32_t release, int32_t log) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s, %s, %p, %p, %d, %d)", Path ? Path : "(null)",
                EntryPointName ? EntryPointName : "(null)", static_cast<void *>(HandleP),
                static_cast<void *>(EntryPointAddressP), release, log);
    const struct {
        bool holds;
        const char *condition, *diag;
    } checks[] = {
        {Path != nullptr, "(Path != NULL)", "NULL Path argument."},
        {Path != nullptr && *Path != 0, "(*Path != '\\0')", "Empty Path argument."},
        {EntryPointName != nullptr, "(EntryPointName != NULL)", "NULL EntryPointName argument."},
        {EntryPointName != nullptr && *EntryPointName != 0, "(*EntryPointName != '\\0')",
         "Empty EntryPointName argument."},
        {HandleP != nullptr, "(HandleP != NULL)", "NULL HandleP argument."},
        {EntryPointAddressP != nullptr, "(EntryPointAddressP != NULL)", "NULL EntryPointAddressP argument."},
    };
    for (size_t i = 0; i < sizeof checks / sizeof checks[0]; ++i) {
        if (checks[i].holds) continue;
        SUPER_FAIL(checks[i].condition, KOVA_COMP_SUPOS, 20 + static_cast<uint32_t>(i), "A57A",
                   SUPER_HALT_TASK, "%s", checks[i].diag);
        INFTR_RETURN_RC(SUPOS_DLL_LOAD_FAILED);
    }

    char path[PATH_MAX];
    int error = 0;
    std::string text;
    void *handle = nullptr;
    const bool fits = workingPath(Path, path);
    if (fits) {
        handle = load(path, release, &error, &text);
    } else {
        error = ENAMETOOLONG;
        text = errorText(error);
    }
    if (handle == nullptr) {
        if (log == 1)
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV058001E, 26, fits ? path : Path, error, text.c_str());
        if (log == 1 || error != ENOENT)
            storeSymptom("SupOS_LoadDLO2", __LINE__, kova::msg::QMV058001E, 26, SUPOS_DLL_LOAD_FAILED,
                         "load failed");
        INFTR_RETURN_RC(SUPOS_DLL_LOAD_FAILED);
    }
    void *entry = resolve(handle, EntryPointName, &text);
    if (entry == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058002E, 27, path, ENOENT, text.c_str());
        storeSymptom("SupOS_LoadDLO2", __LINE__, kova::msg::QMV058002E, 27, SUPOS_DLL_LOAD_FAILED,
                     "entry point not found");
        SupOS_UnloadDLO(&handle, release);
        INFTR_RETURN_RC(SUPOS_DLL_LOAD_FAILED);
    }
    *HandleP = handle;
    *EntryPointAddressP = entry;
    INFTR_RETURN_RC(0);
}

KOVA_EXPORT uint32_t SupOS_QueryDLL(void **HandleP, const char *name, void **EntryPointAddressP) {
    void *handle = HandleP != nullptr ? *HandleP : nullptr;
    std::string text = "no library handle, entry-point name or result address";
    int error = EINVAL;
    if (handle != nullptr && name != nullptr && EntryPointAddressP != nullptr) {
        if (void *address = resolve(handle, name, &text)) {
            *EntryPointAddressP = address;
            return 0;
        }
        error = ENOENT;
    }
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV058004E, 40, handle, error, text.c_str());
    SupER_FormatDiag("GetProcAddress failed for %s", name != nullptr ? name : "(null)");
    storeSymptom("SupOS_QueryDLL", __LINE__, kova::msg::QMV058004E, 40, SUPOS_DLL_LOAD_FAILED,
                 SUPER_DIAG_FORMATTED);
    return SUPOS_DLL_LOAD_FAILED;
}

KOVA_EXPORT uint32_t SupOS_QueryDLO(void *handle, SupOS_ModuleData *DataP) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %p)", handle, static_cast<void *>(DataP));
    if (DataP == nullptr) {
        SUPER_FAIL("(DataP != NULL)", KOVA_COMP_SUPOS, 50, "A57A", SUPER_HALT_TASK, "NULL DataP argument.");
        INFTR_RETURN_RC(SUPOS_DLL_LOAD_FAILED);
    }
    std::memset(DataP, 0, sizeof *DataP);
    struct link_map *map = nullptr;
    if (handle != nullptr && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map->l_name[0] != 0)
        std::strncpy(DataP->FileName, map->l_name, sizeof DataP->FileName - 1);
    else
        programName(DataP->FileName, sizeof DataP->FileName); // the program's own handle has no name
    dlerror();
    const void *mainAddress = dlsym(handle != nullptr ? handle : RTLD_DEFAULT, "main");
    uintptr_t start = 0, end = 0;
    if (mainAddress != nullptr && segmentOf(reinterpret_cast<uintptr_t>(mainAddress), &start, &end)) {
        DataP->Base = start;
        DataP->Size = end - start;
    }
    INFTR_RETURN_RC(0);
}

KOVA_EXPORT uint32_t SupOS_UnloadDLO(void **HandleP, int32_t release) {
    void *handle = HandleP != nullptr ? *HandleP : nullptr;
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %d)", handle, release);
    int rc = -1;
    std::string text = "no library handle";
    if (handle != nullptr) {
        const Released released = release != 0 ? releaseRegionMemory() : Released::Nothing;
        rc = dlclose(handle);
        if (rc != 0) text = loaderText();
        takeBackRegionMemory(released, "SupOS_Unload");
    }
    if (rc != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058004E, 60, handle, EINVAL, text.c_str());
        storeSymptom("SupOS_UnloadDLO", __LINE__, kova::msg::QMV058004E, 60, SUPOS_DLL_UNLOAD_FAILED,
                     "unload failed");
        INFTR_RETURN_RC(SUPOS_DLL_UNLOAD_FAILED);
    }
    INFTR_RETURN_RC(0);
}

// An application server moves the memory share lock, which its main thread holds, to the detach class;
// another process with region memory attached detaches it; a process without region memory has nothing to
// release.
KOVA_EXPORT int32_t SupOS_ReleaseRegionMemory(void) {
    if (ConCO_ProcIsAppServer == 1) {
        TasTA_SetState(1);
        supos::moveMemoryShareLock(SUPPR_SHARELOCK_DETACH);
        return SUPOS_RELEASED_SHARELOCK;
    }
    if (!ConCO_RegionMemoryAttached()) return SUPOS_RELEASED_NOTHING;
    ConCO_Detach();
    return SUPOS_RELEASED_DETACHED;
}

KOVA_EXPORT uint32_t SupOS_TakeBackRegionMemory(int32_t released) {
    switch (released) {
    case SUPOS_RELEASED_SHARELOCK:
        supos::moveMemoryShareLock(SUPPR_SHARELOCK_ATTACH);
        TasTA_SetState(0);
        return SupPR_MemUpcallParameter.AttachResult;
    case SUPOS_RELEASED_DETACHED:
        return ConCO_Attach();
    default:
        return 0;
    }
}
