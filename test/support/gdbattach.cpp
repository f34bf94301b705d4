#include "test/support/gdbattach.h"

#include "test/support/execargs.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kovatest {

pid_t gdbOn(pid_t pid, const std::vector<std::string> &commands, const std::string &out) {
    std::vector<std::string> args = {"/usr/bin/timeout", "90", "gdb", "-q", "-nx", "-batch", "-p",
                                     std::to_string(pid)};
    for (const std::string &c : commands) {
        args.push_back("-ex");
        args.push_back(c);
    }
    const pid_t child = fork();
    if (child == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        execArgs(args);
    }
    return child;
}

std::string gdbMark(const std::string &notes, const std::string &key) {
    return "shell echo " + key + "=1 >> " + notes;
}

std::string gdbUntil(const std::string &notes, int seconds, const std::vector<std::string> &keys) {
    std::string patterns;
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
