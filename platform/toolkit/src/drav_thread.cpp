// Toolkit threads over pthreads and the threads package: creation, ids, sleeps, cancellation, data slots. A
// toolkit thread id is the kernel thread id, and cancellation is the threads package's own model, so a
// cancel made here and one made through the DCE calls are the same thing.

#include "ombrix_internal.h"

#include <atomic>
#include <climits>
#include <sched.h>

namespace {

struct StartBlock {
    void (*body)(void *);
    void *arg;
    std::atomic<uint32_t> tid{0}; // set by the new thread once it is known to the threads package
};

// A cancel or exit request the body did not handle ends the thread quietly; anything else reaches ENDTRY
// with no scope around it and aborts the process with its name.
// clang-format off
void run_body(void (*body)(void *), void *arg) {
    TRY
        body(arg);
    CATCH(pthread_cancel_e)
    CATCH(pthread_exit_thread_e)
    ENDTRY
}
// clang-format on

void *thread_start(void *p) {
    auto *start = static_cast<StartBlock *>(p);
    void (*body)(void *) = start->body;
    void *arg = start->arg;
    dce_testcancel(); // makes the thread's record, so it can be cancelled from here on; nothing is pending
                      // yet
    // The creator's block dies once it sees the id: nothing of it is touched after this store.
    start->tid.store(static_cast<uint32_t>(ombrix::thread_id()), std::memory_order_release);
    ombrix::futex_wake(reinterpret_cast<volatile uint32_t *>(&start->tid), 1);
    run_body(body, arg);
    return nullptr;
}

[[maybe_unused]] const int forgetIdInChild = pthread_atfork(nullptr, nullptr, [] { ombrix::selfTid = 0; });

} // namespace

namespace ombrix {

thread_local constinit pid_t selfTid __attribute__((tls_model("initial-exec"))) = 0;

// Out of line: a thread learns its id once, and every later ask then saves no registers.
[[gnu::noinline, gnu::cold]] pid_t learnThreadId() {
    return selfTid = static_cast<pid_t>(syscall(SYS_gettid));
}

} // namespace ombrix

OMBRIX_EXPORT drav_status_t drav_ThreadCreate(void (*body)(void *), void *arg, int32_t priority,
                                              int32_t stack_size, drav_Thread *thread) {
    (void)priority;
    if (body == nullptr) return DRAV_STATUS_INVALID;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return DRAV_STATUS_NO_MEMORY;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stack_size > 0) {
        size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_t size = static_cast<size_t>(stack_size);
        size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
        if (size < minimum) size = minimum;
        pthread_attr_setstacksize(&attr, (size + page - 1) / page * page);
    }
    StartBlock start{body, arg};
    pthread_t handle;
    int rc = pthread_create(&handle, &attr, thread_start, &start);
    pthread_attr_destroy(&attr);
    if (rc != 0) return rc == EAGAIN ? DRAV_STATUS_NO_MEMORY : DRAV_STATUS_INVALID;
    uint32_t tid;
    while ((tid = start.tid.load(std::memory_order_acquire)) == 0)
        ombrix::futex_wait(reinterpret_cast<volatile uint32_t *>(&start.tid), 0);
    if (thread != nullptr) *thread = tid;
    return DRAV_OK;
}

OMBRIX_EXPORT drav_Thread drav_ThreadSelf(void) {
    return static_cast<drav_Thread>(ombrix::thread_id());
}

OMBRIX_EXPORT void drav_ThreadYield(void) {
    sched_yield();
}

OMBRIX_EXPORT drav_status_t drav_ThreadSleep(const drav_Time *interval) {
    if (interval == nullptr) return DRAV_STATUS_INVALID;
    struct timespec t;
    if (!ombrix::to_timespec(*interval, &t)) t = {INT_MAX, 0};
    _pthread_delay_np(&t);
    return DRAV_OK;
}

OMBRIX_EXPORT drav_status_t drav_ThreadCancel(drav_Thread thread) {
    return dce_cancel(static_cast<pid_t>(thread)) == 0 ? DRAV_OK : DRAV_STATUS_NO_THREAD;
}

OMBRIX_EXPORT drav_status_t drav_ThreadDetach(drav_Thread thread) {
    return dce_thread_exists(static_cast<pid_t>(thread)) ? DRAV_OK : DRAV_STATUS_NO_THREAD;
}

OMBRIX_EXPORT int32_t drav_SetCancel(int32_t state, int32_t *previous) {
    int old;
    if (dce_setcancelstate(state, &old) != 0) return -1;
    if (previous != nullptr) *previous = old;
    return 0;
}

OMBRIX_EXPORT void drav_TestCancel(void) {
    dce_testcancel();
}

OMBRIX_EXPORT uint32_t drav_ThreadAllocDataSlot(void) {
    pthread_key_t key;
    if (_pthread_key_create(&key, nullptr) != 0) return UINT32_MAX;
    return static_cast<uint32_t>(key);
}

OMBRIX_EXPORT void *drav_ThreadGetData(uint32_t slot) {
    return _pthread_getspecific(static_cast<pthread_key_t>(slot));
}

OMBRIX_EXPORT drav_status_t drav_ThreadSetData(uint32_t slot, void *value, uint32_t flags) {
    (void)flags;
    return _pthread_setspecific(static_cast<pthread_key_t>(slot), value) == 0 ? DRAV_OK : DRAV_STATUS_INVALID;
}
