// Raising and the scopes that catch: exc_raise throws a C++ object private to this library, the catch (...)
// of each clause hands it to dce_scope_capture, and ENDTRY raises again what no clause took. Each thread
// keeps its scopes in a chain whose head the signal handlers read; a scope leaves the chain in its
// destructor, so no way out of a clause can leave a dead frame on it.

#include "dce_internal.h"

#include <cstdio>
#include <cstdlib>

namespace dce {
namespace {

struct Raised {
    EXCEPTION *object;
};

[[noreturn]] void unhandled(const EXCEPTION *e) {
    char text[200];
    const char *name = e != nullptr ? object_name(e) : nullptr;
    int n;
    if (e == nullptr)
        n = snprintf(text, sizeof text, "Unhandled exception: null object raised\n");
    else
        n = snprintf(text, sizeof text, "Unhandled exception %s (kind %#x, value %#x) in thread %d\n",
                     name != nullptr ? name : "object", static_cast<unsigned>(e->kind), e->value,
                     static_cast<int>(dce_thread_id()));
    (void)!write(2, text, static_cast<size_t>(n));
    abort();
}

} // namespace
} // namespace dce

DCE_EXPORT [[noreturn]] void exc_raise(EXCEPTION *e) {
    if (dce::tls_scope_head == nullptr || e == nullptr) dce::unhandled(e);
    // Until a scope has captured it, the raise is unwinding through code an asynchronous cancel must not cut.
    dce::tls_raising = 1;
    throw dce::Raised{e};
}

DCE_EXPORT void dce_scope_push(struct dce_exc_scope *s) {
    dce::ThreadRecord *r = dce::self_record();
    if (!r->altstack_checked) dce::ensure_altstack(r);
    s->outer = dce::tls_scope_head;
    s->pushed = 1;
    dce::tls_scope_head = s;
}

DCE_EXPORT void dce_scope_pop(struct dce_exc_scope *s) {
    if (!s->pushed) return;
    s->pushed = 0;
    s->armed = 0;
    // Scopes leave in the order they came, except after a jump to an outer scope, which drops the inner ones
    // itself: so s is the head, or no longer on the chain at all.
    if (dce::tls_scope_head == s) dce::tls_scope_head = s->outer;
}

DCE_EXPORT void dce_scope_capture(struct dce_exc_scope *s, int in_handler) {
    s->armed = 0;
    try {
        throw;
    } catch (const dce::Raised &raised) {
        dce::tls_raising = 0;
        s->current = raised.object;
        s->state = in_handler ? DCE_SCOPE_LEAVING : DCE_SCOPE_CAUGHT;
    }
    // Any other C++ exception leaves the try above by itself and goes on unwinding through the clause.
}

DCE_EXPORT void dce_scope_end(struct dce_exc_scope *s) {
    dce_scope_pop(s);
    if (s->state == DCE_SCOPE_CAUGHT || s->state == DCE_SCOPE_LEAVING) exc_raise(s->current);
}

DCE_EXPORT [[noreturn]] void dce_scope_raise_fault(struct dce_exc_scope *s) {
    // The jump left a signal handler without restoring a mask: make sure the signals that guard this thread
    // are deliverable again, whatever mask the faulting code ran under.
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP})
        sigaddset(&set, sig);
    sigaddset(&set, dce_cancel_signal());
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    exc_raise(s->fault);
}

DCE_EXPORT EXCEPTION *NETCALLExceptionFilter(void) {
    for (dce_exc_scope *s = dce::tls_scope_head; s != nullptr; s = s->outer) {
        if (s->state != DCE_SCOPE_BODY && s->current != nullptr) return s->current;
    }
    return nullptr;
}
