// Cancellable waits. A thread never sleeps on the word it waits for but on its own wake word, after entering
// a wait queue kept per word address in a hashed table; dce_wake takes waiters off that queue and bumps their
// wake words, and so does a cancel. One futex word per thread is what lets a cancel end any wait without a
// race.

#include "dce_internal.h"

#include <ctime>

namespace dce {
namespace {

struct Waiter {
    const volatile uint32_t *word;
    ThreadRecord *record;
    Waiter *next;
    Waiter *prev;
    std::atomic<int> woken{0};
};

struct Queue {
    Lock lock;
    Waiter *head = nullptr;
    Waiter *tail = nullptr;
};

constexpr unsigned kQueues = 256;
Queue queues[kQueues];

Queue &queue_of(const volatile uint32_t *word) {
    auto a = reinterpret_cast<uintptr_t>(word);
    return queues[((a >> 2) ^ (a >> 12)) % kQueues];
}

void enqueue(Queue &q, Waiter *w) {
    w->next = nullptr;
    w->prev = q.tail;
    if (q.tail != nullptr)
        q.tail->next = w;
    else
        q.head = w;
    q.tail = w;
}

void unlink(Queue &q, Waiter *w) {
    if (w->prev != nullptr)
        w->prev->next = w->next;
    else
        q.head = w->next;
    if (w->next != nullptr)
        w->next->prev = w->prev;
    else
        q.tail = w->prev;
}

timespec monotonic_now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

// The time left until deadline, or false when it has passed.
bool remaining(const timespec &deadline, timespec *left) {
    timespec now = monotonic_now();
    left->tv_sec = deadline.tv_sec - now.tv_sec;
    left->tv_nsec = deadline.tv_nsec - now.tv_nsec;
    if (left->tv_nsec < 0) {
        left->tv_nsec += 1000000000;
        --left->tv_sec;
    }
    return left->tv_sec >= 0 && (left->tv_sec > 0 || left->tv_nsec > 0);
}

timespec deadline_after(const timespec &relative) {
    timespec d = monotonic_now();
    d.tv_sec += relative.tv_sec;
    d.tv_nsec += relative.tv_nsec;
    if (d.tv_nsec >= 1000000000) {
        d.tv_nsec -= 1000000000;
        ++d.tv_sec;
    }
    return d;
}

enum class Woke { by_waker, by_cancel, by_timeout };

// Where the kernel has no wait on two words, a pair wait sleeps on the shared word alone, naming it in the
// thread's record so that a wake-up aimed at the thread (dce_wake, a cancel) wakes that word as well. One
// that lands between the sleeper's last look and its sleep is lost to the kernel: the sleep is cut into
// slices, and the next slice's look sees it.
constexpr long kSingleSliceNs = 200L * 1000000;
std::atomic<int> pair_wait_forced_off{0};

void sleep_on_shared(ThreadRecord *r, uint32_t seen, const volatile uint32_t *shared, uint32_t sharedExpected,
                     const timespec *left) {
    timespec slice{0, kSingleSliceNs};
    if (left != nullptr &&
        (left->tv_sec < slice.tv_sec || (left->tv_sec == slice.tv_sec && left->tv_nsec < slice.tv_nsec)))
        slice = *left;
    r->shared_sleep.store(shared, std::memory_order_seq_cst);
    if (r->wake.load(std::memory_order_seq_cst) == seen)
        syscall(SYS_futex, shared, FUTEX_WAIT, sharedExpected, &slice, nullptr, 0);
    r->shared_sleep.store(nullptr, std::memory_order_relaxed);
}

// Sleeps on the thread's wake word (and on shared, while it holds sharedExpected) until done() holds, a
// cancel is due or the deadline passes. The wake word is read before the tests, so a bump after them makes
// the futex wait return at once; the kernel compares the shared word itself.
template <class Done>
Woke sleep_self(ThreadRecord *r, const timespec *deadline, Done done,
                const volatile uint32_t *shared = nullptr, uint32_t sharedExpected = 0) {
    for (;;) {
        uint32_t seen = r->wake.load(std::memory_order_acquire);
        if (done()) return Woke::by_waker;
        if (cancel_due(r)) return Woke::by_cancel;
        timespec left;
        if (deadline != nullptr && !remaining(*deadline, &left)) return Woke::by_timeout;
        if (shared != nullptr && pair_wait_in_kernel())
            futex_wait_pair(&r->wake, seen, shared, sharedExpected, deadline);
        else if (shared != nullptr)
            sleep_on_shared(r, seen, shared, sharedExpected, deadline != nullptr ? &left : nullptr);
        else
            futex_wait(&r->wake, seen, deadline != nullptr ? &left : nullptr);
    }
}

bool valid_interval(const timespec *t) {
    return t->tv_sec >= 0 && t->tv_nsec >= 0 && t->tv_nsec < 1000000000;
}

} // namespace

bool pair_wait_in_kernel() {
    // An empty vector is refused as invalid by a kernel that knows the call.
    static const bool known =
        syscall(SYS_futex_waitv, nullptr, 0, 0, nullptr, CLOCK_MONOTONIC) == -1 && errno == EINVAL;
    return known && pair_wait_forced_off.load(std::memory_order_relaxed) == 0;
}

void reset_waits_after_fork() {
    for (Queue &q : queues) {
        q.lock.reset();
        q.head = q.tail = nullptr;
    }
}

namespace {

// The wait of dce_cancellable_wait and dce_cancellable_wait_shared (shared null: none).
int wait_on(volatile uint32_t *word, uint32_t expected, const volatile uint32_t *shared,
            uint32_t sharedExpected, const struct timespec *timeout) {
    ThreadRecord *r = self_record();
    act_on_cancel(r);
    timespec deadline;
    if (timeout != nullptr) {
        timespec t = *timeout;
        if (t.tv_sec < 0 || t.tv_nsec < 0) t = {0, 0};
        deadline = deadline_after(t);
    }
    Waiter w{word, r, nullptr, nullptr};
    Queue &q = queue_of(word);
    Woke how;
    {
        DeferAsync defer;
        q.lock.lock();
        // Tested under the queue's lock: a waker changes the word before it takes the lock, so either this
        // sees the change or the waker sees this waiter.
        if (*word != expected || (shared != nullptr && *shared != sharedExpected)) {
            q.lock.unlock();
            return 0;
        }
        enqueue(q, &w);
        q.lock.unlock();
        how = sleep_self(
            r, timeout != nullptr ? &deadline : nullptr,
            [&w, shared, sharedExpected] {
                return w.woken.load(std::memory_order_acquire) != 0 ||
                       (shared != nullptr && __atomic_load_n(shared, __ATOMIC_ACQUIRE) != sharedExpected);
            },
            shared, sharedExpected);
        q.lock.lock();
        if (w.woken.load(std::memory_order_acquire) != 0)
            how = Woke::by_waker;
        else
            unlink(q, &w);
        q.lock.unlock();
    }
    if (how == Woke::by_cancel) act_on_cancel(r);
    return how == Woke::by_timeout ? 1 : 0;
}

} // namespace
} // namespace dce

DCE_EXPORT int dce_cancellable_wait(volatile uint32_t *word, uint32_t expected,
                                    const struct timespec *timeout) {
    return dce::wait_on(word, expected, nullptr, 0, timeout);
}

DCE_EXPORT void dce_shared_wait_single_word(int on) {
    dce::pair_wait_forced_off.store(on != 0 ? 1 : 0, std::memory_order_relaxed);
}

DCE_EXPORT int dce_cancellable_wait_shared(volatile uint32_t *word, uint32_t expected,
                                           const volatile uint32_t *shared, uint32_t sharedExpected,
                                           const struct timespec *timeout) {
    if (shared == nullptr) return -1;
    return dce::wait_on(word, expected, shared, sharedExpected, timeout);
}

DCE_EXPORT int dce_wake_shared(const volatile uint32_t *shared, int count) {
    const long woken = syscall(SYS_futex, shared, FUTEX_WAKE, count, nullptr, nullptr, 0);
    return woken > 0 ? int(woken) : 0;
}

DCE_EXPORT void dce_wake(volatile uint32_t *word, int all) {
    using namespace dce;
    Queue &q = queue_of(word);
    q.lock.lock();
    for (Waiter *w = q.head; w != nullptr;) {
        Waiter *next = w->next;
        if (w->word == word) {
            unlink(q, w);
            ThreadRecord *r = w->record;
            // The waiter may return and reuse its stack as soon as it sees this; w is not touched after it.
            w->woken.store(1, std::memory_order_release);
            poke(r);
            if (!all) break;
        }
        w = next;
    }
    q.lock.unlock();
}

DCE_EXPORT int _pthread_delay_np(const struct timespec *interval) {
    using namespace dce;
    if (interval == nullptr || !valid_interval(interval)) {
        errno = EINVAL;
        return -1;
    }
    ThreadRecord *r = self_record();
    act_on_cancel(r);
    timespec deadline = deadline_after(*interval);
    Woke how;
    {
        DeferAsync defer;
        how = sleep_self(r, &deadline, [] { return false; });
    }
    if (how == Woke::by_cancel) act_on_cancel(r);
    return 0;
}
