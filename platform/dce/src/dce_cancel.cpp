// Cancellation state, type and requests. A request sets the target's pending flag and bumps its wake word,
// which ends any cancellable wait it sleeps in; the wait then raises. An asynchronous, enabled target is also
// sent the cancel signal, whose handler (dce_signals.cpp) jumps into its innermost scope.

#include "dce_internal.h"
#include "platform/dce/dce_state.h"

namespace dce {

void poke(ThreadRecord *r) {
    r->wake.fetch_add(1, std::memory_order_seq_cst);
    futex_wake(&r->wake, 1);
    // A pair wait asleep on its shared word alone: that word is woken too. The sleeper names it before its
    // last look at the wake word, so either it sees the bump or this sees the word.
    if (const volatile uint32_t *shared = r->shared_sleep.load(std::memory_order_seq_cst))
        futex_wake_shared(shared, INT_MAX);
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

namespace {

__attribute__((noinline, cold)) int set_state_test(int state, int *old_state) {
    dce::ThreadRecord *r = dce::self_record();
    if (set_state(r, state, old_state) != 0) return -1;
    if (state == 1) dce::act_on_cancel(r);
    return 0;
}

__attribute__((noinline, cold)) int raise_due(dce::ThreadRecord *r) {
    dce::raise_due_cancel(r);
    return 0;
}

} // namespace

// Every first and last crucial region mutex comes here: the common path makes no call but tail calls.
DCE_EXPORT int dce_setcancelstate_test(int state, int *old_state) {
    dce::ThreadRecord *r = dce::tls_record;
    if (__builtin_expect(r == nullptr || unsigned(state) > 1, 0)) return set_state_test(state, old_state);
    set_state(r, state, old_state);
    if (state == 1 && dce::cancel_due(r)) return raise_due(r);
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

DCE_EXPORT void dce_async_cancel(int on) {
    dce::ThreadRecord *r = dce::self_record();
    if (on == 0) {
        r->state.store(0, std::memory_order_release);
        r->type.store(0, std::memory_order_release);
        return;
    }
    dce::install_cancel_signal();
    // Both by exchange: a canceller posts its request, then reads state and type to decide on the signal.
    r->type.exchange(1);
    r->state.exchange(1);
    dce::act_on_cancel(r);
}

namespace {

// dce_setcancel_pair's type change, after its state's.
inline __attribute__((always_inline)) int set_type(dce::ThreadRecord *r, int type, int *old_type) {
    // Asynchronous needs the exchange's fence against a canceller (as in _pthread_setcanceltype); deferred
    // needs none, and a type that is already deferred is not written.
    int previous;
    if (type == 1) {
        previous = r->type.exchange(1);
    } else {
        previous = r->type.load(std::memory_order_relaxed);
        if (previous != 0) r->type.store(0, std::memory_order_release);
    }
    if (old_type != nullptr) *old_type = previous;
    return 0;
}

// The rest of dce_setcancel_pair once its state enabled and a cancel is due: the cancel is raised before
// the type changes, as with the two calls.
__attribute__((noinline, cold)) int type_after_due_cancel(dce::ThreadRecord *r, int type, int *old_type) {
    dce::raise_due_cancel(r);
    return set_type(r, type, old_type);
}

// dce_setcancel_pair for a thread without its record yet, a bad state or type, or a signal handler not put
// in yet.
__attribute__((noinline, cold)) int set_pair(int state, int type, int *old_state, int *old_type) {
    if (type != 0 && type != 1) {
        errno = EINVAL;
        return -1;
    }
    dce::ThreadRecord *r = dce::self_record();
    if (set_state(r, state, old_state) != 0) return -1;
    if (state == 1) dce::act_on_cancel(r);
    if (type == 1) dce::install_cancel_signal();
    return set_type(r, type, old_type);
}

} // namespace

// Every command's entry and exit come here: the common path makes no call but tail calls, so it saves no
// registers.
DCE_EXPORT int dce_setcancel_pair(int state, int type, int *old_state, int *old_type) {
    dce::ThreadRecord *r = dce::tls_record;
    if (__builtin_expect(r == nullptr || unsigned(state) > 1 || unsigned(type) > 1 ||
                             (type == 1 && !dce::cancel_signal_installed.load(std::memory_order_acquire)),
                         0))
        return set_pair(state, type, old_state, old_type);
    set_state(r, state, old_state);
    if (state == 1 && dce::cancel_due(r)) return type_after_due_cancel(r, type, old_type);
    return set_type(r, type, old_type);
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
