// Cancel forwarding: a client that closes its connection while its call runs (the call was cancelled or timed
// out) has the call's thread cancelled through the threads package, so a manager waiting at a cancellation
// point ends with pthread_cancel_e instead of working for nobody. One watcher thread per process waits on
// every connection (registered once per connection, so a call costs no system call here).
#include "ncl_internal.h"

#include "platform/dce/dce.h"

#include <mutex>
#include <sys/epoll.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>

namespace ncl {

namespace {

std::mutex watchLock;
std::unordered_set<CallWatch *> watching; // guarded by watchLock; a record is touched only while in it

int watcher() {
    static const int epfd = [] {
        const int fd = epoll_create1(EPOLL_CLOEXEC);
        if (fd >= 0)
            std::thread([fd] {
                epoll_event events[16];
                for (;;) {
                    const int n = epoll_wait(fd, events, 16, -1);
                    std::lock_guard<std::mutex> hold(watchLock);
                    for (int i = 0; i < n; ++i) {
                        auto *w = static_cast<CallWatch *>(events[i].data.ptr);
                        if (watching.count(w) == 0) continue;
                        uint8_t running = CallWatch::kInCall;
                        if (w->state.compare_exchange_strong(running, CallWatch::kInCall | CallWatch::kFired))
                            dce_cancel(w->tid);
                    }
                }
            }).detach();
        return fd;
    }();
    return epfd;
}

} // namespace

CallWatch::CallWatch(int connection) : fd(connection), tid(dce_thread_id()) {
    const int epfd = watcher();
    if (epfd < 0) return;
    std::lock_guard<std::mutex> hold(watchLock);
    epoll_event ev{};
    // A call's client sends nothing until its reply: only its going counts, and only once.
    ev.events = EPOLLRDHUP | EPOLLONESHOT;
    ev.data.ptr = this;
    if (epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev) == 0) watching.insert(this);
}

CallWatch::~CallWatch() {
    std::lock_guard<std::mutex> hold(watchLock);
    if (watching.erase(this) != 0) epoll_ctl(watcher(), EPOLL_CTL_DEL, fd, nullptr);
}

// A call's begin and end take no lock: the watcher fires only by its exchange from kInCall. An end that
// finds it fired waits for the watcher's lock, under which the cancel is sent, so that the stub's clearing
// of it comes after it.
void CallWatch::begin() {
    state.store(kInCall);
}

bool CallWatch::end() {
    if ((state.exchange(0) & kFired) == 0) return false;
    const std::lock_guard<std::mutex> hold(watchLock);
    return true;
}

} // namespace ncl
