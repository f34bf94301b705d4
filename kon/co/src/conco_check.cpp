// Checks of the region definition that region start-up and SET TCLASS make (server counts, pool bases), the
// Java version check, and the base name of a program path.
#include "kon/co/conco.h"

#include "inf/tr/inftr.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "sup/os/supos_process.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum : uint32_t {
    DEFAULT_REGION_BASE = 0x70000000u,
    DEFAULT_TASKSH_BASE = 0x79C00000u,
    ADDRESS_LIMIT = 0x80000000u,
    BASE_ALIGNMENT = 0x10000u, // a mapping needs a page; bases keep to 64 KiB
};

// A pool at base of size bytes can be mapped: not 0, aligned, and below the 2 GiB that region words cover.
bool usable(uint32_t base, uint32_t size) {
    return base != 0 && base % BASE_ALIGNMENT == 0 && uint64_t(base) + size <= ADDRESS_LIMIT;
}

bool overlap(uint32_t a, uint32_t aSize, uint32_t b, uint32_t bSize) {
    return uint64_t(a) < uint64_t(b) + bSize && uint64_t(b) < uint64_t(a) + aSize;
}

void replace(uint32_t &base, const char *which, uint32_t dflt, uint32_t msn) {
    base = dflt;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010157W, msn, which, dflt);
}

} // namespace

int32_t ConCO_ValidateRegionRecord(const RegRE_IEntry *def) {
    if (def->MaxServer != 0 && def->MinServer <= def->MaxServer) return 1;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010042E, 30, static_cast<int>(def->MinServer),
              static_cast<int>(def->MaxServer));
    return 0;
}

void ConCO_BaseRegistersSpecified(RegRE_IEntry *def) {
    INFTR_ENTRY(KOVA_COMP_CO, "(0x%08X, 0x%08X)", def->RegionPoolBase, def->TaskSharedPoolBase);
    uint32_t &region = def->RegionPoolBase;
    uint32_t &tasksh = def->TaskSharedPoolBase;
    if (region == DEFAULT_REGION_BASE && tasksh == DEFAULT_TASKSH_BASE) INFTR_RETURN_VOID();
    // 0 would let the system choose the address, which other processes could not follow: like an address
    // out of range it gets the default.
    if (region != DEFAULT_REGION_BASE) {
        if (usable(region, def->MaxRegionPool))
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010158I, 31, "region", region);
        else
            replace(region, "region", DEFAULT_REGION_BASE, 32);
    }
    if (tasksh != DEFAULT_TASKSH_BASE) {
        if (usable(tasksh, def->MaxTSHPool) && !overlap(region, def->MaxRegionPool, tasksh, def->MaxTSHPool))
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010158I, 33, "task shared", tasksh);
        else
            replace(tasksh, "task shared", DEFAULT_TASKSH_BASE, 34);
    }
    // A region pool moved onto the default task-shared pool goes back to its own default.
    if (overlap(region, def->MaxRegionPool, tasksh, def->MaxTSHPool) && region != DEFAULT_REGION_BASE)
        replace(region, "region", DEFAULT_REGION_BASE, 35);
    INFTR_EXIT_VOID();
}

int32_t ConCO_CheckJavaVersion(const char *javaHome) {
    if (javaHome == nullptr) return -1;
    struct stat st;
    const std::string jre = std::string(javaHome) + "/jre";
    const std::string java = (stat(jre.c_str(), &st) == 0 ? jre : std::string(javaHome)) + "/bin/java";
    char *const argv[] = {const_cast<char *>(java.c_str()), const_cast<char *>("-version"), nullptr};
    // The runtime writes its version to standard error; both streams are read (its output is short).
    SupOS_ExecOptions request = {};
    request.Flags = SUPOS_EXEC_STDIN_NULL | SUPOS_EXEC_STDOUT_PIPE | SUPOS_EXEC_STDERR_PIPE;
    SupOS_ExecResult started = {};
    if (SupOS_Exec(java.c_str(), argv, &request, &started) != 0) return -1;
    std::string output;
    char buffer[512];
    for (int fd : {request.OutFd, request.ErrFd}) {
        ssize_t n;
        while (fd >= 0 && output.size() < 65536 && (n = read(fd, buffer, sizeof buffer)) > 0)
            output.append(buffer, static_cast<size_t>(n));
        if (fd >= 0) close(fd);
    }
    int32_t exitCode = 0;
    SupOS_Wait(&exitCode, started.ProcessId, started.ProcessHandle);
    const size_t quote = output.find('"');
    int major = 0, minor = 0;
    if (quote == std::string::npos || std::sscanf(output.c_str() + quote + 1, "%d.%d", &major, &minor) < 1)
        return -1;
    if (major > 1 || (major == 1 && minor >= 4)) return 0;
    return -1;
}

const char *ConCO_BaseName(const char *path) {
    if (path == nullptr) return "";
    const char *base = path;
    for (const char *p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}
