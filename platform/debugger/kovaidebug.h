// The debugger engine: a library the region loads at run time, by path, to attach a process to a
// source-level debugger around a program run. Three entries: attach, detach, start. The install ships none;
// the tests' engine records its calls so that tests can see them, and its variants lack an entry, fault
// inside attach, or refuse.
#pragma once

#include <cstdint>

#define KOVA_IDEBUG_EXPORT extern "C" __attribute__((visibility("default")))

// The engine's file name, looked up in KOVA_IDEBUG_LIBPATH or the install tree's library directory.
#define KOVA_IDEBUG_LIBRARY "libkovaidebug.so"
#define KOVA_IDEBUG_ATTACH "KovaIDebugAttach"
#define KOVA_IDEBUG_DETACH "KovaIDebugDetach"
#define KOVA_IDEBUG_START "KovaIDebugStart"

// What attach is given: where the debugger listens (IPv4 address in network order, port) and a constant
// of the protocol (120).
struct KovaIDebugAttachRecord {
    uint32_t Address;
    int32_t Port;
    uint32_t Protocol;
};
static_assert(sizeof(KovaIDebugAttachRecord) == 12, "the attach record is 12 bytes");

// attach(0, sizeof record, &record) and detach(0): 0, or an error number. start(0, 0): its result means
// nothing to the caller.
typedef int32_t (*KovaIDebugAttachFn)(int32_t flags, int32_t length, const KovaIDebugAttachRecord *record);
typedef int32_t (*KovaIDebugDetachFn)(int32_t flags);
typedef int32_t (*KovaIDebugStartFn)(int32_t flags, int32_t options);

// The tests' engine: the calls it has had in this process, one line each ("attach 0 12 <address> <port> 120",
// "detach 0", "start 0 0"), oldest first; KovaIDebugForget empties the record.
#define KOVA_IDEBUG_CALLS "KovaIDebugCalls"
typedef const char *(*KovaIDebugCallsFn)(void);
#define KOVA_IDEBUG_FORGET "KovaIDebugForget"
typedef void (*KovaIDebugForgetFn)(void);
