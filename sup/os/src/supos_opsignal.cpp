// The operator's signals: blocked in every thread and read through a signalfd, so they reach the signal
// responder as messages and never interrupt a thread; only synchronous faults become exceptions.
#include "sup/os/supos_signal.h"

#include <csignal>
#include <initializer_list>
#include <pthread.h>
#include <sys/signalfd.h>

namespace {

void operatorSet(sigset_t *set) {
    sigemptyset(set);
    for (int s : {SIGHUP, SIGTERM, SIGUSR1, SIGUSR2})
        sigaddset(set, s);
}

} // namespace

KOVA_EXPORT void SupOS_BlockOperatorSignals(void) {
    sigset_t set;
    operatorSet(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

KOVA_EXPORT int32_t SupOS_OperatorSignalFd(void) {
    sigset_t set;
    operatorSet(&set);
    return signalfd(-1, &set, SFD_CLOEXEC);
}

KOVA_EXPORT int32_t SupOS_OperatorSignalNumber(int32_t osSignal) {
    switch (osSignal) {
    case SIGHUP:
        return 1;
    case SIGTERM:
        return 15;
    case SIGUSR1:
        return 32;
    case SIGUSR2:
        return 25;
    default:
        return 0;
    }
}
