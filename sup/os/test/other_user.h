// Another local user for the tests that show what such a user cannot do to the region: nobody (uid 65534),
// reached from root by a forked child that drops its ids.
#pragma once

#include <functional>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace otheruser {

constexpr uid_t NOBODY = 65534;

// Runs body in a forked child as user uid (group uid too); true when it returned true there.
inline bool runAs(uid_t uid, const std::function<bool()> &body) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(120);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool asNobody(const std::function<bool()> &body) {
    return runAs(NOBODY, body);
}

} // namespace otheruser
