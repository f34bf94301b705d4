// System information and portability helpers: the process's resource usage and memory, the clock, vector
// reads and writes, a no-echo password read, a pipe peek, the calling thread's stack extent, reentrant host,
// service, token and time calls, a uname record, and the diagnostic facility's memory probe. They give the
// region's code one set of UNIX-like calls whatever the platform offers underneath.
#pragma once

#include "base/kovabase.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <netdb.h>
#include <sys/types.h>
#include <sys/uio.h>

// ---- resource usage ----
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
// The process's resident set in KiB, or -1 when it cannot be read.
KOVA_EXPORT int32_t SupOS_GetProcessHeapInfo(void);
// Hooks for a process-stack report and a core-file check: nothing to do on this platform.
KOVA_EXPORT void SupOS_GetProcessStack(int32_t type);
KOVA_EXPORT void SupOS_CheckForCORE(const char *program, int32_t processId);

// ---- clock: the toolkit's current time (drav_GetTime) ----
KOVA_EXPORT uint32_t SupOS_ClockSeconds(void);
// The sub-second part of the current time in nanoseconds (a multiple of 1000).
KOVA_EXPORT uint32_t SupOS_ClockNanoSeconds(void);
// The time stamp of trace, symptom and message records: seconds since 1970 and nanoseconds.
KOVA_EXPORT void SupOS_ClockTimeNs(uint32_t *seconds, uint32_t *nanoseconds);
KOVA_EXPORT void SupOS_ClockTimeUs(uint32_t *seconds, uint32_t *microseconds);

// ---- vector reads and writes ----
// Each transfers the buffers in order, one call per buffer: the total of all buffers, or the total so far
// when a transfer comes up short, or -1 when a transfer fails (errno set). Buffers of length 0 are passed
// over; count 0 gives 0. Interrupted calls are repeated.
KOVA_EXPORT ssize_t SupOS_readv(int fd, const struct iovec *vector, int32_t count);
KOVA_EXPORT ssize_t SupOS_writev(int fd, const struct iovec *vector, int32_t count);
// The same with socket sends. A peer that has gone gives -1 with EPIPE; it never raises SIGPIPE.
KOVA_EXPORT ssize_t SupOS_SocketWriteV(int socket, const struct iovec *vector, int32_t count);

// ---- console and pipes ----
// Reads one line without echo from the process's terminal (standard input when it has none) into buffer,
// which is cleared first; the line ends at a carriage return or a line feed. Returns buffer holding the line
// when fewer than size characters were read (so at most size - 2 characters are accepted), otherwise NULL
// with buffer cleared; also NULL at end of input before the line ended, or for a null buffer or size below 1.
// The terminal's settings are restored before the return. flags is not used.
KOVA_EXPORT char *SupOS_ReadPassword(char *buffer, int32_t size, int32_t flags);
// The number of bytes waiting to be read on fd (pipe, socket or terminal), or -1.
KOVA_EXPORT int32_t SupOS_peek(int fd);

// ---- stack and memory regions ----
// Stores an address inside the caller's current stack frame.
KOVA_EXPORT void SupOS_StackAddress(void **address);
// Stores the current stack position (when address is given) and returns the size of the stack mapping from
// that position's page to its top: the part of the stack in use, 0 when it cannot be found.
KOVA_EXPORT size_t SupOS_Stack(void **address);
// Records, in the current program block of this process's task control area, the page of address and the
// size of its mapping from there on (words 644 and 648), for the diagnostic facility's storage displays.
// Does nothing without a task control area, a current program or attached region memory.
KOVA_EXPORT void SupOS_CEDFdata(const void *address);

// ---- host and service lookups ----
// The process-wide lock of the lookups below, a toolkit mutex made on first use. GlobalLock returns 1.
KOVA_EXPORT int32_t SupOS_GlobalLock(void);
KOVA_EXPORT void SupOS_GlobalUnlock(void);
// Fill the caller's entry; its pointers refer to storage of the calling thread that stays valid until the
// thread's next host lookup (service lookup for getservbyname_r), never to storage shared between threads.
// Return 0, or -1. A failed host lookup sets h_errno to the resolver's reason (HOST_NOT_FOUND, TRY_AGAIN,
// NO_RECOVERY, NO_DATA) and stores it in *error when error is given; gethostbyaddr_r takes only AF_INET
// (type 2) addresses of length 4 and gives -1 with errno EINVAL for others.
KOVA_EXPORT int32_t SupOS_gethostbyaddr_r(const void *address, int32_t length, int32_t type,
                                          struct hostent *host, int32_t *error);
KOVA_EXPORT int32_t SupOS_gethostbyname_r(const char *name, struct hostent *host, int32_t *error);
// The service's port is stored in host byte order. A failed lookup returns -1 without an error number.
KOVA_EXPORT int32_t SupOS_getservbyname_r(const char *name, const char *protocol, struct servent *service);

// ---- strings, time and system names ----
// Reentrant tokenizer: starts at text, or at *save when text is NULL; skips leading delimiters; returns the
// token, its end replaced by NUL, and leaves *save after it (NULL at the end of the text). NULL when no token
// is left, or for null delimiters or save.
KOVA_EXPORT char *SupOS_strtok_r(char *text, const char *delimiters, char **save);
// Copies the ctime text of *time (26 bytes with its newline and NUL) into buffer, cut to length - 1
// characters and always terminated. Returns 0, or -1 for bad arguments or a time ctime cannot show.
KOVA_EXPORT int32_t SupOS_ctime_r(const time_t *time, char *buffer, int32_t length);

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
