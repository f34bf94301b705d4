// Helpers shared by the error-reporting sources: the console mutex as a thread holds it, the dump-wait mark,
// the time stamp of logged and service lines, and the recursion guards of message logging. Everything here
// is process-local; the guards and the console-mutex depth are per thread.
#pragma once

#include "sup/er/super.h"

#include <cstddef>
#include <cstdint>

namespace super {

// Sets the dump-wait mark for the life of the object unless the thread carries it already, so that a system
// dump does not make this thread wait while it holds a region-wide lock.
class DumpWaitMark {
  public:
    DumpWaitMark();
    ~DumpWaitMark();
    DumpWaitMark(const DumpWaitMark &) = delete;
    DumpWaitMark &operator=(const DumpWaitMark &) = delete;

  private:
    bool set_ = false;
};

// Whether the region's console mutex can be taken: region memory attached and the mutex set up.
bool consoleMutexUsable();

// Holds the console mutex "QMV5703M" (with the dump-wait mark) for the life of the object. A thread that
// holds it already passes through, so a service line written while the thread switches console files does
// not wait on itself. Without a usable console mutex it takes nothing.
class ConsoleLock {
  public:
    ConsoleLock();
    ~ConsoleLock();
    ConsoleLock(const ConsoleLock &) = delete;
    ConsoleLock &operator=(const ConsoleLock &) = delete;

  private:
    DumpWaitMark mark_;
    bool taken_ = false;
};

// Writes "mm/dd/yy hh:mm:ss.nnnnnnnnn" (local time) into out (room bytes); returns its length.
size_t timeStamp(char *out, size_t room);
// The region name, or "" before the name table exists.
const char *regionName();

// Writes all of data to file descriptor fd with as few calls as it takes; false on a failure.
bool writeAll(int fd, const char *data, size_t length);
// Writes line and a newline to standard error in one call.
void writeStderrLine(const char *line);

} // namespace super
