// A toolkit mutex held for one scope. Any exception that leaves the scope (an assertion, or a cancel out of
// a condition wait, which takes the mutex back before it leaves) lets the mutex go, so no thread of the
// process is left blocked behind a thread that is gone.
#pragma once

#include "platform/toolkit/ombrix.h"

namespace suppr {

class ToolkitLock {
  public:
    explicit ToolkitLock(drav_Mutex *m) : m_(m) { drav_MutexLock(m_); }
    ~ToolkitLock() { release(); }
    ToolkitLock(const ToolkitLock &) = delete;
    ToolkitLock &operator=(const ToolkitLock &) = delete;
    void release() {
        if (m_ != nullptr) drav_MutexUnlock(m_);
        m_ = nullptr;
    }

  private:
    drav_Mutex *m_;
};

} // namespace suppr
