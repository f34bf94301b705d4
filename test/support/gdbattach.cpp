/*
 * Starts gdb in batch mode in a forked child, bound to 90 seconds, and builds the shell commands
 * by which gdb and a test signal each other through a notes file. Attaching and running share one
 * launcher, which returns the child's pid without waiting; the caller reaps it with exitOf. A test
 * hands gdb a mark command to report a point reached and a wait command to stay there until a key
 * appears.
 */
#include "test/support/gdbattach.h"

#include "test/support/execargs.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kovatest {

namespace {

// options: gdb's words before its commands; after: those after them; env, when given, its whole environment
// (kept off the command line).
pid_t launch(const std::vector<std::string> &options, const std::vector<std::string> &commands,
             const std::vector<std::string> &after, const std::string &out,
             const std::vector<std::string> *env = nullptr) {
    std::vector<std::string> args = {"/usr/bin/timeout", "90", "gdb", "-q", "-nx", "-batch"};
    args.insert(args.end(), options.begin(), options.end());
    for (const std::string &c : commands) {
        args.push_back("-ex");
        args.push_back(c);
    }
    // Comes last because gdb takes what follows the program after --args as that program's own
    // arguments.
    args.insert(args.end(), after.begin(), after.end());
    const pid_t child = fork();
    if (child == 0) {
        // The copies made by dup2 do not inherit O_CLOEXEC, so 1 and 2 survive the exec while fd
        // itself closes.
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        if (env != nullptr) {
            // timeout looks gdb up through PATH, so env also decides where gdb is found.
            clearenv();
            for (const std::string &e : *env)
                putenv(strdup(e.c_str()));
        }
        execArgs(args);
    }
    return child;
}

} // namespace

pid_t gdbOn(pid_t pid, const std::vector<std::string> &commands, const std::string &out) {
    return launch({"-p", std::to_string(pid)}, commands, {}, out);
}

pid_t gdbRun(const std::vector<std::string> &args, const std::vector<std::string> &env,
             const std::vector<std::string> &commands, const std::string &out) {
    std::vector<std::string> after = {"--args"};
    after.insert(after.end(), args.begin(), args.end());
    return launch({}, commands, after, out, &env);
}

std::string gdbMark(const std::string &notes, const std::string &key) {
    return "shell echo " + key + "=1 >> " + notes;
}

std::string gdbUntil(const std::string &notes, int seconds, const std::vector<std::string> &keys) {
    std::string patterns;
    // Keys a and b give -e "^a=" -e "^b="; the anchor and the '=' keep a key "ab" from counting as
    // either.
    for (const std::string &k : keys)
        patterns += " -e \"^" + k + "=\"";
    return "shell timeout " + std::to_string(seconds) + " sh -c 'until grep -q" + patterns + " " + notes +
           "; do sleep 0.05; done'";
}

int exitOf(pid_t child) {
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace kovatest
