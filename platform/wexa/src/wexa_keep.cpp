// The allocating side's pool of kept sessions and the accepting side's return of one to its executive.
// A kept session is idle: neither side sends on it until the allocating side's next attach, so anything
// that arrives on it (the partner's end, its process or region gone, a cut) means it cannot serve.
#include "platform/wexa/src/wexa_keep.h"
#include "platform/wexa/src/wexa_handover.h"
#include "platform/wexa/src/wexa_key.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Shorter than the accepting executive's wait on an idle session, so that this side closes first.
constexpr auto IDLE = std::chrono::seconds(20);
constexpr size_t PER_PARTNER = 2;
constexpr size_t ALL = 16;

struct Kept {
    wexakeep::Key Key;
    int Fd;
    Clock::time_point Since;
};

struct Pool {
    std::mutex Lock;
    std::deque<Kept> Sessions; // the latest last
};

Pool &pool() {
    static Pool *p = new Pool; // lives past static destruction: threads may allocate at process end
    return *p;
}

bool samePartner(const wexakeep::Key &a, const wexakeep::Key &b) {
    return a.Address == b.Address && a.Port == b.Port && a.Partner == b.Partner;
}

bool same(const wexakeep::Key &a, const wexakeep::Key &b) {
    return samePartner(a, b) && a.Local == b.Local && a.Proven == b.Proven;
}

// Nothing has come on the session since its conversation ended, and it is open both ways.
bool idle(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    int n = 0;
    while ((n = poll(&p, 1, 0)) < 0 && errno == EINTR) {
    }
    return n == 0;
}

// The sessions past their time, out of the pool (under its lock) into gone.
void sweep(Pool &p, std::vector<int> &gone) {
    const auto now = Clock::now();
    for (auto it = p.Sessions.begin(); it != p.Sessions.end();)
        if (now - it->Since >= IDLE) {
            gone.push_back(it->Fd);
            it = p.Sessions.erase(it);
        } else {
            ++it;
        }
}

void closeAll(const std::vector<int> &fds) {
    for (const int fd : fds)
        close(fd);
}

// A child made by fork shares the sessions' sockets: they are the parent's alone. The pool's lock is held
// over the fork, so the child finds it whole.
void lockForFork() {
    pool().Lock.lock();
}
void unlockAfterFork() {
    pool().Lock.unlock();
}
void forgetInChild() {
    Pool &p = pool();
    for (const Kept &k : p.Sessions)
        close(k.Fd);
    p.Sessions.clear();
    p.Lock.unlock();
}

} // namespace

namespace wexakeep {

bool mark(const WexaProver *p, const char *partnerLu, Mark *m) {
    wexakey::Wiped key;
    if (p == nullptr || p->Key(partnerLu, key.Bytes) != 0) return false;
    // Nonces no exchange uses: both sides' nonces are random, so this proof answers no challenge.
    uint8_t first[WEXA_FRAME_NONCE], second[WEXA_FRAME_NONCE];
    std::memset(first, 'K', sizeof first);
    std::memset(second, 'P', sizeof second);
    p->Proof(key.Bytes, true, first, second, m->data());
    return true;
}

void keep(const Key &key, int fd) {
    static std::once_flag forkHandler;
    std::call_once(forkHandler, [] { pthread_atfork(lockForFork, unlockAfterFork, forgetInChild); });
    std::vector<int> gone;
    {
        Pool &p = pool();
        std::lock_guard<std::mutex> hold(p.Lock);
        sweep(p, gone);
        const auto partners = std::count_if(p.Sessions.begin(), p.Sessions.end(),
                                            [&](const Kept &k) { return samePartner(k.Key, key); });
        if (size_t(partners) >= PER_PARTNER) {
            const auto oldest = std::find_if(p.Sessions.begin(), p.Sessions.end(),
                                             [&](const Kept &k) { return samePartner(k.Key, key); });
            gone.push_back(oldest->Fd);
            p.Sessions.erase(oldest);
        }
        if (p.Sessions.size() >= ALL) {
            gone.push_back(p.Sessions.front().Fd);
            p.Sessions.pop_front();
        }
        p.Sessions.push_back({key, fd, Clock::now()});
    }
    closeAll(gone);
}

int take(const Key &key) {
    std::vector<int> gone;
    int fd = -1;
    {
        Pool &p = pool();
        std::lock_guard<std::mutex> hold(p.Lock);
        sweep(p, gone);
        for (auto it = p.Sessions.end(); fd < 0 && it != p.Sessions.begin();) {
            --it;
            if (!same(it->Key, key)) continue;
            const int found = it->Fd;
            it = p.Sessions.erase(it);
            if (idle(found))
                fd = found;
            else
                gone.push_back(found);
        }
    }
    closeAll(gone);
    return fd;
}

size_t count() {
    Pool &p = pool();
    std::lock_guard<std::mutex> hold(p.Lock);
    return p.Sessions.size();
}

void clear() {
    std::vector<int> gone;
    {
        Pool &p = pool();
        std::lock_guard<std::mutex> hold(p.Lock);
        for (const Kept &k : p.Sessions)
            gone.push_back(k.Fd);
        p.Sessions.clear();
    }
    closeAll(gone);
}

void giveBack(const std::string &home, int fd, const std::string &owed) {
    const int s = wexahandover::connectHome(home);
    if (s >= 0) {
        wexahandover::Returned r{{'K', 'R'}, 0, {}};
        if (owed.size() <= sizeof r.Owed) {
            r.OwedLength = uint8_t(owed.size());
            std::memcpy(r.Owed, owed.data(), owed.size());
        }
        iovec io{&r, sizeof r};
        // Not taken: the session closes with this side's copy, and the partner's next take sees it closed.
        wexahandover::sendWithDescriptor(s, &io, 1, fd);
        close(s);
    }
    close(fd);
}

} // namespace wexakeep
