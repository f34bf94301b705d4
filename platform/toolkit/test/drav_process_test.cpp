// The toolkit's child processes, on a system with pidfds and on one without (pidfd_open answering ENOSYS,
// as under valgrind): a child's exit code and its end by a signal come back from the wait, a wait with no
// time left times out while a child runs, and a child starts with the signals this process ignores at their
// defaults. Each case runs in a process of its own, which owns the children.
#include "platform/toolkit/ombrix.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// pidfd_open fails with ENOSYS in this process and its children from now on.
bool withoutPidfds() {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

uint32_t start(const char *script) {
    char *args[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"), const_cast<char *>(script),
                    nullptr};
    drav_ProcessInfo info;
    drav_ProcessInfoInit(&info);
    drav_ProcessInfoSetArgs(&info, args);
    uint32_t handle = 0;
    return drav_StartOSProcess("/bin/sh", &info, &handle) == DRAV_OK ? handle : 0;
}

// The checks, in this process: 0 when all hold, else the number of the first that failed.
int checks() {
    signal(SIGUSR1, SIG_IGN);
    const uint32_t three = start("exit 3");
    if (three == 0) return 1;
    uint32_t handle = 0;
    int32_t code = -1;
    if (drav_WaitForAnyChild(nullptr, &handle, &code) != DRAV_OK || handle != three || code != 3) return 2;
    // Ignored here, at its default there: the child ends by its own signal.
    const uint32_t own = start("kill -USR1 $$; exit 0");
    if (own == 0 || drav_WaitForAnyChild(nullptr, &handle, &code) != DRAV_OK || handle != own ||
        code != 128 + SIGUSR1)
        return 3;
    const uint32_t sleeper = start("exec sleep 30");
    if (sleeper == 0) return 4;
    const drav_Time none{0, 0}, little{0, 50000};
    if (drav_WaitForAnyChild(&none, &handle, &code) != DRAV_STATUS_TIMED_OUT) return 5;
    if (drav_WaitForAnyChild(&little, &handle, &code) != DRAV_STATUS_TIMED_OUT) return 6;
    if (drav_ProcessKill(sleeper, SIGTERM) != DRAV_OK) return 7;
    if (drav_WaitForAnyChild(nullptr, &handle, &code) != DRAV_OK || handle != sleeper ||
        code != 128 + SIGTERM)
        return 8;
    if (drav_ProcessKill(sleeper, SIGTERM) != DRAV_STATUS_NO_CHILD) return 9;
    if (drav_WaitForAnyChild(&none, &handle, &code) != DRAV_STATUS_NO_CHILD) return 10;
    return 0;
}

class ChildProcesses : public testing::TestWithParam<bool> {};

TEST_P(ChildProcesses, EndsSignalsAndTimeOutsComeBackFromTheWait) {
    const bool pidfds = GetParam();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(!pidfds && !withoutPidfds() ? 100 : checks());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "check " << WEXITSTATUS(status) << " failed";
}

INSTANTIATE_TEST_SUITE_P(Pidfds, ChildProcesses, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &p) {
                             return p.param ? "WithPidfds" : "WithoutPidfds";
                         });

} // namespace
