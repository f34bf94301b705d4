// The tests' debugger engine: it keeps no debugger session of its own, only the record of what it was
// asked. The variants are the same source built with one of: KOVA_IDEBUG_NO_DETACH (the
// detach entry is missing), KOVA_IDEBUG_FAULTY (attach touches no memory it owns and faults, start raises
// a program check too), KOVA_IDEBUG_REFUSING (attach answers 10061, detach 5).
#include "platform/debugger/kovaidebug.h"

#include <arpa/inet.h>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::mutex recordMutex;
std::string calls;

void note(const char *format, ...) __attribute__((format(printf, 1, 2)));
void note(const char *format, ...) {
    char line[160];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(recordMutex);
    calls += line;
    calls += '\n';
}

#ifdef KOVA_IDEBUG_FAULTY
int *volatile nowhere = nullptr;
#endif

} // namespace

KOVA_IDEBUG_EXPORT int32_t KovaIDebugAttach(int32_t flags, int32_t length,
                                            const KovaIDebugAttachRecord *record) {
    char address[INET_ADDRSTRLEN] = "-";
    if (record != nullptr) inet_ntop(AF_INET, &record->Address, address, sizeof address);
    note("attach %d %d %s %d %u", flags, length, address, record != nullptr ? record->Port : 0,
         record != nullptr ? record->Protocol : 0u);
#ifdef KOVA_IDEBUG_FAULTY
    *nowhere = 1;
#endif
#ifdef KOVA_IDEBUG_REFUSING
    return 10061;
#else
    return 0;
#endif
}

#ifndef KOVA_IDEBUG_NO_DETACH
KOVA_IDEBUG_EXPORT int32_t KovaIDebugDetach(int32_t flags) {
    note("detach %d", flags);
#ifdef KOVA_IDEBUG_REFUSING
    return 5;
#else
    return 0;
#endif
}
#endif

KOVA_IDEBUG_EXPORT int32_t KovaIDebugStart(int32_t flags, int32_t options) {
    note("start %d %d", flags, options);
#ifdef KOVA_IDEBUG_FAULTY
    *nowhere = 2;
#endif
    return 0;
}

KOVA_IDEBUG_EXPORT const char *KovaIDebugCalls(void) {
    std::lock_guard<std::mutex> hold(recordMutex);
    static std::string copy;
    copy = calls;
    return copy.c_str();
}

KOVA_IDEBUG_EXPORT void KovaIDebugForget(void) {
    std::lock_guard<std::mutex> hold(recordMutex);
    calls.clear();
}
