// Cancellation state, type and requests. A request sets the target's pending flag and bumps its wake word,
// which ends any cancellable wait it sleeps in; the wait then raises. An asynchronous, enabled target is also
// sent the cancel signal, whose handler (dce_signals.cpp) jumps into its innermost scope.

#include "dce_internal.h"
#include "platform/dce/dce_state.h"

namespace dce {

void poke(ThreadRecord *r) {
    r->wake.fetch_add(1, std::memory_order_release);
    futex_wake(&r->wake, 1);
}

void raise_due_cancel(ThreadRecord *r) {
    if (r->pending.exchange(0, std::memory_order_acq_rel) != 0) exc_raise(&pthread_cancel_e);
}

} // namespace dce

namespace {

inline __attribute__((always_inline)) int set_state(dce::ThreadRecord *r, int state, int *old_state) {
    if (state != 0 && state != 1) {
        errno = EINVAL;
        return -1;
    }
    // Only the thread itself writes its state. A canceller posts its request and then reads the state to
    // decide on the signal, so enabling with asynchronous cancellation needs the full fence of an exchange
    // (else the request could be neither signalled nor seen); any other change is a plain store, and a
    // deferred request is found by the next test whatever the order.
    const int previous = r->state.load(std::memory_order_relaxed);
    if (state == 1 && r->type.load(std::memory_order_relaxed) == 1)
        r->state.exchange(state);
    else
        r->state.store(state, std::memory_order_release);
    if (old_state != nullptr) *old_state = previous;
    return 0;
}

} // namespace

DCE_EXPORT int dce_setcancelstate(int state, int *old_state) {
    return set_state(dce::self_record(), state, old_state);
}

DCE_EXPORT int dce_cancelstate(void) {
    return dce::self_record()->state.load(std::memory_order_relaxed);
}

DCE_EXPORT int dce_setcancelstate_test(int state, int *old_state) {
    dce::ThreadRecord *r = dce::self_record();
    if (set_state(r, state, old_state) != 0) return -1;
    if (state == 1) dce::act_on_cancel(r);
    return 0;
}

DCE_EXPORT int _pthread_setcanceltype(int type, int *old_type) {
    if (type != 0 && type != 1) {
        errno = EINVAL;
        return -1;
    }
    if (type == 1) dce::install_cancel_signal();
    int previous = dce::self_record()->type.exchange(type);
    if (old_type != nullptr) *old_type = previous;
    return 0;
}

DCE_EXPORT void dce_testcancel(void) {
    dce::act_on_cancel(dce::self_record());
}

DCE_EXPORT int dce_cancel(pid_t thread) {
    bool interrupt = false;
    dce::lock_table();
    dce::ThreadRecord *r = dce::find_thread_locked(thread);
    if (r != nullptr) {
        r->pending.store(1, std::memory_order_release);
        dce::poke(r);
        interrupt = r->state.load() == 1 && r->type.load() == 1;
    }
    dce::unlock_table();
    if (r == nullptr) {
        errno = ESRCH;
        return -1;
    }
    // Sent after the table lock is gone; should the thread have ended meanwhile, tgkill finds no such thread.
    if (interrupt) syscall(SYS_tgkill, getpid(), thread, dce_cancel_signal());
    return 0;
}

DCE_EXPORT int netcall_ptdexc_setcancelstate(int state, int *old_state) {
    return dce_setcancelstate(state, old_state);
}

DCE_EXPORT int netcall_ptdexc_setcanceltype(int type, int *old_type) {
    return _pthread_setcanceltype(type, old_type);
}
