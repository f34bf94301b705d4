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
// A halt that ends the process: the lines for the queues the thread kept under region mutexes go to the
// console file, taking no lock (SupER_FlushKeptLines).
void KeptLinesToConsole();

// Inserts of a log line come from callers as well: each control character of text (its first length bytes)
// becomes "\xNN", so that no insert starts a line of its own or moves the cursor of whoever reads the file.
// A final newline stays when keepNewline. The result goes to out (room bytes, at least 1), cut to fit and
// terminated; its length is returned. text and out may be the same buffer.
size_t escapeControls(const char *text, size_t length, char *out, size_t room, bool keepNewline);

} // namespace super

// ---- symptom records (process-local helpers) ----
namespace super {

// What a stored symptom asks of the trace ring, from the KOVATRACE_DUMP_ON_* and KOVATRACE_DUMP_TYPES
// settings: whether a dump is triggered, the process-type masks the request is posted to (in order), and
// whether this process (of type bit ownType) dumps its own ring.
struct RingDumpPlan {
    bool trigger = false;
    uint32_t posts[16] = {};
    int postCount = 0;
    bool local = false;
};
RingDumpPlan ringDumpPlan(const char *abendText, uint32_t msn, uint32_t ownType);
// Carries out the plan for a symptom with abend code and MSN, when the trace is active with its ring on.
void ringDumpTrigger(SupER_AbendCode code, uint32_t msn);

} // namespace super

struct SupOS_CallStackStash;
namespace super {

// The error path of stash for a failure in function: the failure frame (its offset first when nonzero),
// then "<" and each earlier frame back to the second, stopping after function's own frame or once the path
// has 452 characters; a longer path ends in '*' at character 452. Written to out (room bytes).
void errorPath(const SupOS_CallStackStash *stash, const char *function, char *out, size_t room);

} // namespace super

namespace super {
// The dump writer SupER_Dump writes its records with (InfDU_Write; tests put a recorder here).
extern uint32_t (*dumpWrite)(uint16_t record, const void *data, uint32_t length);
// Holds the stash chain still for the life of the object: shared by dump walks, exclusive for changes.
class StashChainHold {
  public:
    explicit StashChainHold(bool change);
    ~StashChainHold();
    StashChainHold(const StashChainHold &) = delete;
    StashChainHold &operator=(const StashChainHold &) = delete;
};
// The first buffer of the process's stash chain, or null.
SupOS_CallStackStash *stashChainHead();
} // namespace super

struct SupER_Data;
namespace super {

// With the catalogue mutex held (in a process with region memory): closes handle when it is one, reopens the
// catalogue in the process's locale and gives both handles of data the new one, which it returns (-1 when
// the catalogue could not be opened).
int32_t reopenCatalogue(SupER_Data *data, int32_t handle);

// Installs the reporter of not-built calls: a trace event and a symptom record, once per name and process.
void reportNotBuilt();

} // namespace super
