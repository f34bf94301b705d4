// Internal to the condition wait: whether a waiter looks at its word for a while before sleeping. The look
// pays when hand-overs come within microseconds; a thread whose waits keep ending asleep anyway (a server
// at one client, a listener waiting for a task's end) spends the look for nothing on every wait. After a
// few such waits in a row the thread looks only at every few waits, ever fewer while those looks miss too,
// and one look that catches its hand-over makes it look at every wait again. Kept per thread: a thread
// waits at one kind of place.
#pragma once

#include <cstdint>

namespace suppr {

class SpinHistory {
  public:
    static constexpr uint32_t MISSES_TO_REST = 4;     // waits in a row that slept after their look
    static constexpr uint32_t PROBE_EVERY = 16;       // resting, the first look comes after this many waits
    static constexpr uint32_t PROBE_EVERY_MOST = 256; // each look that misses doubles the gap, up to this

    // Whether this wait looks before sleeping.
    bool look() {
        if (misses_ < MISSES_TO_REST) return true;
        if (++skipped_ < gap_) return false;
        skipped_ = 0;
        return true;
    }
    // What a look came to: the hand-over caught, or a sleep after all.
    void caught() {
        misses_ = 0;
        skipped_ = 0;
        gap_ = PROBE_EVERY;
    }
    void missed() {
        if (misses_ < MISSES_TO_REST)
            ++misses_;
        else if (gap_ < PROBE_EVERY_MOST)
            gap_ *= 2;
    }

  private:
    uint32_t misses_ = 0;
    uint32_t skipped_ = 0;
    uint32_t gap_ = PROBE_EVERY;
};

} // namespace suppr
