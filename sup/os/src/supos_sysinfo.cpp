// The process's resource usage and memory, the system's names, and the two platform hooks. Times and page
// faults come from getrusage; the block input and output words count the process's read and write calls
// (/proc/self/io syscr and syscw), the measure the region's monitoring expects of them, rather than the
// page-cache misses that rusage counts as blocks.
#include "sup/os/supos_sysinfo.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/os/src/supos_procfs.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

namespace {

// Copies text into a field of the uname record, cut to fit and terminated.
void copyField(char (&field)[SUPOS_UNAME_FIELD_SIZE], const char *text) {
    const size_t length = strnlen(text, sizeof field - 1);
    std::memcpy(field, text, length);
    field[length] = 0;
}

// The resource usage of who into ru, its four CPU-time words into usage: false when it cannot be read.
bool readTimes(int who, struct rusage *ru, SupOS_ResourceUsage *usage) {
    if (getrusage(who, ru) != 0) return false;
    usage->UserSeconds = static_cast<uint32_t>(ru->ru_utime.tv_sec);
    usage->UserMicroseconds = static_cast<uint32_t>(ru->ru_utime.tv_usec);
    usage->SystemSeconds = static_cast<uint32_t>(ru->ru_stime.tv_sec);
    usage->SystemMicroseconds = static_cast<uint32_t>(ru->ru_stime.tv_usec);
    return true;
}

} // namespace

KOVA_EXPORT int32_t SupOS_GetSystemInfo(int32_t Type, SupOS_ResourceUsage *usage) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d, %p)", Type, static_cast<void *>(usage));
    SUPER_ASSERT(Type == SUPOS_SYSINFO_SELF, KOVA_COMP_SUPOS, 1, "A57A", SUPER_HALT_TASK,
                 "Bad Type passed to SupOS_GetSystemInfo %d", Type);
    const int32_t result =
        usage == nullptr ? -1 : SupOS_GetUsage(SUPOS_USAGE_TIMES | SUPOS_USAGE_CALLS, usage);
    INFTR_EXIT_VALUE(result, 0);
    return result;
}

KOVA_EXPORT int32_t SupOS_GetUsage(uint32_t parts, SupOS_ResourceUsage *usage) {
    std::memset(usage, 0, sizeof *usage);
    if (parts & SUPOS_USAGE_TIMES) {
        struct rusage ru;
        if (!readTimes(RUSAGE_SELF, &ru, usage)) return -1;
        usage->MinorFaults = static_cast<uint32_t>(ru.ru_minflt);
    }
    if (parts & SUPOS_USAGE_CALLS) {
        // A kernel without task I/O accounting has no io file: those words stay 0. One read for both.
        static const char *const kCalls[2] = {"syscr", "syscw"};
        uint64_t calls[2] = {0, 0};
        bool found[2] = {false, false};
        supos_proc::readOwnIOFields(kCalls, 2, calls, found);
        if (found[0]) usage->BlockInput = static_cast<uint32_t>(calls[0]);
        if (found[1]) usage->BlockOutput = static_cast<uint32_t>(calls[1]);
    }
    return 0;
}

KOVA_EXPORT uint32_t SupOS_ProcessId(void) {
    static std::atomic<uint32_t> cached{0};
    uint32_t pid = cached.load(std::memory_order_relaxed);
    if (pid == 0) {
        static const int registered = pthread_atfork(nullptr, nullptr, [] { cached.store(0); });
        (void)registered;
        pid = static_cast<uint32_t>(getpid());
        cached.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

KOVA_EXPORT int32_t SupOS_GetThreadCPUTime(uint32_t *seconds, uint32_t *microseconds) {
    struct timespec t;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return -1;
    *seconds = static_cast<uint32_t>(t.tv_sec);
    *microseconds = static_cast<uint32_t>(t.tv_nsec / 1000);
    return 0;
}

KOVA_EXPORT int32_t SupOS_GetThreadCPUTimes(SupOS_ResourceUsage *usage) {
    struct rusage ru;
    return readTimes(RUSAGE_THREAD, &ru, usage) ? 0 : -1;
}

KOVA_EXPORT int32_t SupOS_GetProcessUserTime(int32_t *seconds, int32_t *microseconds) {
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) != 0) {
        *seconds = *microseconds = 0;
        return -1;
    }
    *seconds = static_cast<int32_t>(ru.ru_utime.tv_sec);
    *microseconds = static_cast<int32_t>(ru.ru_utime.tv_usec);
    return 0;
}

KOVA_EXPORT int32_t SupOS_GetProcessHeapInfo(void) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    uint64_t kib = 0;
    int32_t result = -1;
    if (supos_proc::readField("/proc/self/status", "VmRSS", 10, &kib))
        result = kib > INT32_MAX ? INT32_MAX : static_cast<int32_t>(kib);
    INFTR_EXIT_VALUE(result, 0);
    return result;
}

KOVA_EXPORT void SupOS_GetProcessStack(int32_t) {}

KOVA_EXPORT void SupOS_CheckForCORE(const char *, int32_t) {}

// The release and version fields hold the minor and the major version number, as callers that report the
// operating-system level expect; the kernel's own release text ("6.1.0-18-amd64") gives both.
KOVA_EXPORT int32_t SupOS_uname(SupOS_utsname *record) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", static_cast<void *>(record));
    int32_t result = -1;
    struct utsname names;
    int major = 0, minor = 0;
    if (record != nullptr && uname(&names) == 0 && std::sscanf(names.release, "%d.%d", &major, &minor) == 2) {
        std::memset(record, 0, sizeof *record);
        copyField(record->sysname, names.sysname);
        copyField(record->nodename, names.nodename);
        std::snprintf(record->release, sizeof record->release, "%d", minor);
        std::snprintf(record->version, sizeof record->version, "%d", major);
        copyField(record->machine, names.machine);
        result = 0;
    }
    INFTR_EXIT_VALUE(result, 0);
    return result;
}
