// The process's resource usage and memory, the hooks of a process-stack report and a core-file check, and the
// uname record of the system's names and version.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

#define SUPOS_SYSINFO_SELF 0

// The resource-usage record: a UNIX rusage of 32-bit words. Words without a source here stay 0.
struct SupOS_ResourceUsage {
    uint32_t UserSeconds;
    uint32_t UserMicroseconds;
    uint32_t SystemSeconds;
    uint32_t SystemMicroseconds;
    uint32_t MaxRss; // 0
    uint32_t IxRss;  // 0
    uint32_t IdRss;  // 0
    uint32_t IsRss;  // 0
    uint32_t MinorFaults;
    uint32_t MajorFaults;         // 0
    uint32_t Swaps;               // 0
    uint32_t BlockInput;          // read calls of the process (low 32 bits)
    uint32_t BlockOutput;         // write calls of the process (low 32 bits)
    uint32_t MessagesSent;        // 0
    uint32_t MessagesReceived;    // 0
    uint32_t Signals;             // 0
    uint32_t VoluntarySwitches;   // 0
    uint32_t InvoluntarySwitches; // 0
};
KOVA_LAYOUT_SIZE(SupOS_ResourceUsage, 72);
KOVA_LAYOUT_AT(SupOS_ResourceUsage, MinorFaults, 32);
KOVA_LAYOUT_AT(SupOS_ResourceUsage, BlockInput, 44);
KOVA_LAYOUT_AT(SupOS_ResourceUsage, BlockOutput, 48);

// Fills usage with the calling process's counters. Type must be SUPOS_SYSINFO_SELF: any other type abends the
// task (A57A). Returns 0, or -1 (record cleared) when the process times cannot be read.
KOVA_EXPORT int32_t SupOS_GetSystemInfo(int32_t Type, SupOS_ResourceUsage *usage);
// The parts of the record SupOS_GetUsage fills, each its own system call: the CPU times and page faults
// (getrusage), and the read and write calls (a read of the process's io file).
#define SUPOS_USAGE_TIMES 1u
#define SUPOS_USAGE_CALLS 2u
// SupOS_GetSystemInfo's record with only the parts asked for (the other words 0), without trace: a monitored
// task reads it at every record and asks only for what its selected fields hold. 0, or -1 (record cleared)
// when the times were asked for and cannot be read.
KOVA_EXPORT int32_t SupOS_GetUsage(uint32_t parts, SupOS_ResourceUsage *usage);
// The calling process's id, asked of the system once per process (a child made by fork asks again).
KOVA_EXPORT uint32_t SupOS_ProcessId(void);
// The CPU time of the calling thread, the one a task runs on (one task per process): user and system
// together (the thread's CPU clock, in nanoseconds, cut to microseconds), or filling only the four CPU-time
// words of usage. One system call each, no file read and no walk of the process's other threads, as a clock
// needs on every command. 0, or -1 when the times cannot be read (outputs unchanged).
KOVA_EXPORT int32_t SupOS_GetThreadCPUTime(uint32_t *seconds, uint32_t *microseconds);
KOVA_EXPORT int32_t SupOS_GetThreadCPUTimes(SupOS_ResourceUsage *usage);
// The calling process's user-mode CPU time, without trace, lock or allocation (a runaway check reads it after
// every command). 0, or -1 (both zero) when it cannot be read.
KOVA_EXPORT int32_t SupOS_GetProcessUserTime(int32_t *seconds, int32_t *microseconds);
// The process's resident set in KiB, or -1 when it cannot be read.
KOVA_EXPORT int32_t SupOS_GetProcessHeapInfo(void);
// Hooks for a process-stack report and a core-file check: nothing to do on this platform.
KOVA_EXPORT void SupOS_GetProcessStack(int32_t type);
KOVA_EXPORT void SupOS_CheckForCORE(const char *program, int32_t processId);

#define SUPOS_UNAME_FIELD_SIZE 32
// Five texts of at most 31 characters: system name, node name, release (the system's minor version number),
// version (its major version number) and machine.
struct SupOS_utsname {
    char sysname[SUPOS_UNAME_FIELD_SIZE];
    char nodename[SUPOS_UNAME_FIELD_SIZE];
    char release[SUPOS_UNAME_FIELD_SIZE];
    char version[SUPOS_UNAME_FIELD_SIZE];
    char machine[SUPOS_UNAME_FIELD_SIZE];
};
KOVA_LAYOUT_SIZE(SupOS_utsname, 160);
// Fills the record: 0, or -1 when the system's names or version cannot be read.
KOVA_EXPORT int32_t SupOS_uname(SupOS_utsname *record);
