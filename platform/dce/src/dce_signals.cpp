// Signals that become exceptions: program checks inside a TRY scope, and the cancel signal of an asynchronous
// thread. Both handlers record what happened in the innermost armed scope and siglongjmp to it, where the
// scope raises the object as an ordinary exception. Handlers run on a per-thread alternate stack, so that a
// stack overflow is caught too; a program check outside any scope ends the process with the default action.

#include "dce_internal.h"

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <sys/mman.h>

void (*volatile dce_unguarded_fault_hook)(int signal, siginfo_t *info, void *context) = nullptr;

namespace dce {
namespace {

constexpr int kProgramChecks[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};

// The scope a jump may go to: its fault_jump belongs to a clause that is running. A scope between clauses
// (only this package's glue runs there) passes the signal to the scope around it.
dce_exc_scope *innermost_armed() {
    dce_exc_scope *s = tls_scope_head;
    while (s != nullptr && !s->armed)
        s = s->outer;
    return s;
}

[[noreturn]] void jump_to(dce_exc_scope *s, EXCEPTION *object, int sig, siginfo_t *info, void *context) {
    s->fault = object;
    s->fault_signal = sig;
    s->fault_code = info != nullptr ? info->si_code : 0;
    s->fault_address = info != nullptr ? info->si_addr : nullptr;
    s->fault_context = nullptr;
    if (ThreadRecord *r = tls_record; r != nullptr && context != nullptr) {
        // The signal frame dies with the jump: keep the registers, and the FPU state the copy points to.
        auto *uc = static_cast<const ucontext_t *>(context);
        memcpy(&r->fault_context, uc, sizeof r->fault_context);
        if (uc->uc_mcontext.fpregs != nullptr) {
            memcpy(&r->fault_fpstate, uc->uc_mcontext.fpregs, sizeof r->fault_fpstate);
            r->fault_context.uc_mcontext.fpregs = &r->fault_fpstate;
        }
        s->fault_context = &r->fault_context;
    }
    s->armed = 0;
    tls_scope_head = s; // scopes inside s lose their frames with the jump
    siglongjmp(s->fault_jump, 1);
}

void on_program_check(int sig, siginfo_t *info, void *context) {
    if (dce_exc_scope *s = innermost_armed()) jump_to(s, dce_signal_to_exception(sig), sig, info, context);
    int saved_errno = errno;
    if (auto hook = dce_unguarded_fault_hook) hook(sig, info, context);
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
    errno = saved_errno;
}

// Acts only where cutting the thread short is safe: inside an armed scope, not in this package's critical
// sections, not while a raise is unwinding. Anywhere else the cancel stays pending for the next point.
void on_cancel_signal(int sig, siginfo_t *info, void *context) {
    ThreadRecord *r = tls_record;
    if (r == nullptr || dce_async_defer_count > 0 || tls_raising) return;
    if (r->type.load(std::memory_order_relaxed) != 1 || !cancel_due(r)) return;
    dce_exc_scope *s = innermost_armed();
    if (s == nullptr) return;
    if (r->pending.exchange(0) == 0) return;
    jump_to(s, &pthread_cancel_e, sig, info, context);
}

// SA_NODEFER keeps the signal deliverable after the jump, which leaves the handler without sigreturn.
void install(int sig, void (*handler)(int, siginfo_t *, void *), int extra_flags) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER | extra_flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

} // namespace

void ensure_altstack(ThreadRecord *r) {
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
        // Someone else gave this thread an alternate stack; it serves as well.
        r->altstack_checked = true;
        return;
    }
    if (r->altstack == nullptr) {
        long page = sysconf(_SC_PAGESIZE);
        long minimum = sysconf(_SC_SIGSTKSZ);
        size_t size = 64 * 1024 + static_cast<size_t>(minimum > 0 ? minimum : 0);
        size = (size + page - 1) / page * page;
        // One guard page below, so that an overflow of the handler itself stops at once.
        void *base = mmap(nullptr, size + page, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (base == MAP_FAILED) return;
        mprotect(base, page, PROT_NONE);
        r->altstack = static_cast<char *>(base) + page;
        r->altstack_size = size;
    }
    stack_t ss;
    ss.ss_sp = r->altstack;
    ss.ss_size = r->altstack_size;
    ss.ss_flags = 0;
    if (sigaltstack(&ss, nullptr) == 0) r->altstack_checked = true;
}

void release_altstack(ThreadRecord *r) {
    if (!r->altstack_checked) return;
    stack_t current;
    if (r->altstack != nullptr && sigaltstack(nullptr, &current) == 0 && current.ss_sp == r->altstack) {
        stack_t off;
        memset(&off, 0, sizeof off);
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }
    r->altstack_checked = false;
}

// Asked at every switch to asynchronous cancellation (every program call): once the handler is in, a flag
// answers without call_once, whose every call looks up its thread-local words.
std::atomic<bool> cancel_signal_installed{false};

void install_cancel_signal() {
    if (cancel_signal_installed.load(std::memory_order_acquire)) return;
    static std::once_flag once;
    std::call_once(once, [] { install(dce_cancel_signal(), on_cancel_signal, SA_RESTART); });
    cancel_signal_installed.store(true, std::memory_order_release);
}

} // namespace dce

DCE_EXPORT int dce_cancel_signal(void) {
    return SIGRTMIN + 4;
}

// Called before every program call: once the handlers are in, a flag answers without call_once, whose
// every call looks up its thread-local words.
DCE_EXPORT void dce_install_application_check_handlers(void) {
    static std::atomic<bool> installed{false};
    if (installed.load(std::memory_order_acquire)) return;
    dce_install_program_check_handlers();
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : {SIGSYS, SIGXFSZ})
            dce::install(sig, dce::on_program_check, 0);
    });
    installed.store(true, std::memory_order_release);
}

DCE_EXPORT void dce_install_program_check_handlers(void) {
    static std::atomic<bool> installed{false};
    if (installed.load(std::memory_order_acquire)) return;
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : dce::kProgramChecks)
            dce::install(sig, dce::on_program_check, 0);
    });
    installed.store(true, std::memory_order_release);
}
