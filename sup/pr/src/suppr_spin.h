// Internal to the condition wait: whether a waiter looks at its word for a while before sleeping. The look
// pays when hand-overs come within microseconds; a thread whose waits keep ending asleep anyway (a server
// at one client, a listener waiting for a task's end) spends the look for nothing on every wait. After a
// few such waits in a row the thread looks only at every few waits, and one look that catches its
// hand-over makes it look at every wait again. Kept per thread: a thread waits at one kind of place.
#pragma once

#include <cstdint>

namespace suppr {

class SpinHistory {
  public:
    static constexpr uint32_t MISSES_TO_REST = 4; // waits in a row that slept after their look
    static constexpr uint32_t PROBE_EVERY = 16;   // while resting, one wait in this many looks

    // Whether this wait looks before sleeping.
    bool look() {
        if (misses_ < MISSES_TO_REST) return true;
        if (++skipped_ < PROBE_EVERY) return false;
        skipped_ = 0;
        return true;
    }
    // What a look came to: the hand-over caught, or a sleep after all.
    void caught() {
        misses_ = 0;
        skipped_ = 0;
    }
    void missed() {
        if (misses_ < MISSES_TO_REST) ++misses_;
    }

  private:
    uint32_t misses_ = 0;
    uint32_t skipped_ = 0;
};

} // namespace suppr
