// gdb attached to a region's process from a test (or running one), to hold it at a point while the test
// arranges what another task does there. The commands talk to the test through its notes file.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kovatest {

// gdb attached to process pid with commands, its output in file out; at most 90 s. The child's pid.
pid_t gdbOn(pid_t pid, const std::vector<std::string> &commands, const std::string &out);
// gdb with commands over the program args (args[0] its path) in environment env ("NAME=VALUE" each, nothing
// else), for a command that runs it from its start; the same bound, output and result.
pid_t gdbRun(const std::vector<std::string> &args, const std::vector<std::string> &env,
             const std::vector<std::string> &commands, const std::string &out);
// gdb commands: a note key=1 added to the notes file; a wait of at most seconds for any of keys in it.
std::string gdbMark(const std::string &notes, const std::string &key);
std::string gdbUntil(const std::string &notes, int seconds, const std::vector<std::string> &keys);
// Waits for child: its exit code, or -1 when it did not exit.
int exitOf(pid_t child);

} // namespace kovatest
