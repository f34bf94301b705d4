// A process of a region host program other than the main one ends when the main process dies (killed, it
// could end nobody), at whatever step it is: a thread of its own waits on a pidfd of the main process from
// the moment region memory names it, before the process takes its first region mutex, which a stopped
// holder could keep from it for good.
#include "kon/co/src/conco_int.h"

#include "sup/er/super.h"
#include "sup/os/supos_signal.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

void watch(void *arg) {
    pollfd p = {static_cast<int>(reinterpret_cast<intptr_t>(arg)), POLLIN, 0};
    int rc;
    do
        rc = poll(&p, 1, -1);
    while (rc < 0 && errno == EINTR);
    if (rc > 0) ConCO_MainProcessEnded();
    close(p.fd);
}

} // namespace

void ConCO_WatchMainProcess(void) {
    const int32_t main = ConCO_KovaPid;
    if (main <= 0 || main == getpid() || std::strncmp(program_invocation_short_name, "kova", 4) != 0) return;
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, main, 0));
    if (fd < 0) {
        if (errno == ESRCH) ConCO_MainProcessEnded();
        return;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    // The operator's signals stay for the signal responder's reader, which has not started yet.
    sigset_t old;
    pthread_sigmask(SIG_SETMASK, nullptr, &old);
    SupOS_BlockOperatorSignals();
    drav_Thread thread = 0;
    const drav_status_t st =
        drav_ThreadCreate(watch, reinterpret_cast<void *>(static_cast<intptr_t>(fd)), 0, 0, &thread);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (st == DRAV_OK) return;
    close(fd);
    SupER_ServiceLog("The watch of the main process cannot start (status %d)\n", static_cast<int>(st));
}
