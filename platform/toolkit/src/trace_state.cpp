// The state dumps and the registration that receives them: each layer describes itself in text portions,
// handed to every callback registered for the portion's class, on the calling thread. The last portions are
// kept in a small ring that trace_DumpRingBuffer writes out.
#include "platform/toolkit/ombrix.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>

// Each message is formatted on the caller's stack, then one mutex covers both its copy into the
// ring and the choice of callbacks, and the chosen callbacks run after the mutex is let go.
// Registration and removal change the same table under that mutex. The three state dumps at the
// end are ordinary callers of trace_Printf, so their text goes to the ring as well as to the
// callbacks whose mask matches.
struct trace_buffer {
    uint32_t ClassMask;
    char Text[240];
};

namespace {

enum : uint32_t { SLOTS = 8, RING = 32 };

// A null Callback marks the slot as free, so removal clears the slot in place and the table is
// never compacted.
struct Registration {
    uint32_t ClassMask;
    trace_callback_t Callback;
};

std::mutex lock;
Registration registrations[SLOTS];
char ring[RING][sizeof(trace_buffer::Text)];
// Counts messages and is reduced modulo RING only on use; 32 divides the counter's range, so the
// slot order survives its wrap to 0.
uint32_t ringNext = 0;

} // namespace

OMBRIX_EXPORT void trace_Printf(uint32_t classMask, const char *format, ...) {
    trace_Buffer b = {classMask, {}};
    va_list args;
    va_start(args, format);
    // Text longer than 239 characters is cut and still terminated, so a ring slot can later be
    // read as a string.
    std::vsnprintf(b.Text, sizeof b.Text, format, args);
    va_end(args);
    trace_callback_t callbacks[SLOTS] = {};
    {
        std::lock_guard<std::mutex> g(lock);
        std::memcpy(ring[ringNext++ % RING], b.Text, sizeof b.Text);
        for (uint32_t i = 0; i < SLOTS; ++i)
            if (registrations[i].Callback != nullptr && (registrations[i].ClassMask & b.ClassMask) != 0)
                callbacks[i] = registrations[i].Callback;
    }
    // Called without the lock: a callback may unregister itself.
    for (trace_callback_t c : callbacks)
        if (c != nullptr) c(0, &b);
}

OMBRIX_EXPORT drav_status_t trace_Register(uint32_t classMask, trace_callback_t callback, uint32_t) {
    std::lock_guard<std::mutex> g(lock);
    for (Registration &r : registrations)
        if (r.Callback == nullptr) {
            r = {classMask, callback};
            return 0;
        }
    // All 8 slots are taken. Registering the same pair twice takes two slots, and the callback
    // then runs twice per message.
    return 1;
}

// Mask and callback must both equal what was registered; one call frees one slot, the first that
// matches.
OMBRIX_EXPORT drav_status_t trace_Unregister(uint32_t classMask, trace_callback_t callback, uint32_t) {
    std::lock_guard<std::mutex> g(lock);
    for (Registration &r : registrations)
        if (r.Callback == callback && r.ClassMask == classMask) {
            r = {0, nullptr};
            return 0;
        }
    return 1;
}

// Writes four zero bytes, the text and its terminator, cutting the text to fit. With size 10 and
// an 8-character text, fits is 5: all 10 bytes are used and 6 is returned, the text with its
// terminator but without the leading four bytes.
OMBRIX_EXPORT uint32_t trace_FormatBuffer(const trace_Buffer *buffer, uint32_t size, char *area) {
    if (buffer == nullptr || area == nullptr || size < 5) return 0;
    std::memset(area, 0, 4);
    const size_t n = strnlen(buffer->Text, sizeof buffer->Text);
    const size_t fits = n < size - 5 ? n : size - 5;
    std::memcpy(area + 4, buffer->Text, fits);
    area[4 + fits] = '\0';
    return uint32_t(fits + 1);
}

OMBRIX_EXPORT drav_status_t trace_DumpRingBuffer(FILE *stream, uint32_t) {
    if (stream == nullptr) return 1;
    std::lock_guard<std::mutex> g(lock);
    for (uint32_t i = 0; i < RING; ++i) {
        // ringNext points at the slot to be overwritten next, so the walk starts with the oldest
        // text. After 3 messages it starts at slot 3, skips the empty slots up to 31 and then
        // prints 0, 1 and 2.
        const char *line = ring[(ringNext + i) % RING];
        if (line[0] != '\0') std::fprintf(stream, "%s\n", line);
    }
    return 0;
}

OMBRIX_EXPORT drav_status_t drav_DumpState(void) {
    // Stays 0 in the message when the status file can't be opened or has no such line.
    unsigned threads = 0;
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr)
            if (std::sscanf(line, "Threads: %u", &threads) == 1) break;
        std::fclose(f);
    }
    trace_Printf(TRACE_STATE_CLASS, "drav: process %d, %u threads", int(getpid()), threads);
    return 0;
}

OMBRIX_EXPORT drav_status_t tran_DumpState(void) {
    trace_Printf(TRACE_STATE_CLASS, "tran: process %d", int(getpid()));
    return 0;
}

OMBRIX_EXPORT drav_status_t trpc_DumpState(void) {
    trace_Printf(TRACE_STATE_CLASS, "trpc: units of work stay within process %d", int(getpid()));
    return 0;
}
