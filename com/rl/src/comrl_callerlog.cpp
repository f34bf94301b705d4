// Console lines per RPC caller: a small table of the callers seen in the last minute, in the listener
// process. A caller pushed out of a full table by newer ones starts a minute afresh.
#include "com/rl/src/comrl_callerlog.h"

#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>
#include <ctime>
#include <mutex>

namespace {

constexpr size_t kCallers = 64, kNameRoom = 72;

struct Entry {
    char name[kNameRoom];
    time_t windowStart;
    unsigned lines;
};

std::mutex tableLock;
Entry table[kCallers];

time_t now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + 1; // never 0: 0 marks a free entry
}

} // namespace

bool ComRL_CallerMayLog(const char *caller) {
    char name[kNameRoom];
    std::strncpy(name, caller, sizeof name - 1);
    name[sizeof name - 1] = '\0';
    const time_t t = now();
    unsigned lines;
    {
        std::lock_guard<std::mutex> hold(tableLock);
        Entry *slot = nullptr, *oldest = &table[0];
        for (Entry &e : table) {
            if (e.windowStart != 0 && std::strcmp(e.name, name) == 0) {
                slot = &e;
                break;
            }
            if (e.windowStart < oldest->windowStart) oldest = &e;
        }
        if (slot == nullptr) {
            slot = oldest;
            std::memcpy(slot->name, name, sizeof name);
            slot->windowStart = 0;
        }
        if (slot->windowStart == 0 || t - slot->windowStart >= time_t(ComRL_CallerWindowSeconds)) {
            slot->windowStart = t;
            slot->lines = 0;
        }
        lines = ++slot->lines;
    }
    if (lines == ComRL_CallerLines + 1)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV041021W, 77, name, ComRL_CallerWindowSeconds);
    return lines <= ComRL_CallerLines;
}
