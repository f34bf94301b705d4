// The DCE threads and exception package the region runs on: thread-specific slots, cancellation (delivered as
// the exception pthread_cancel_e at cancellation points, or at once when the type is asynchronous), delays,
// and the exception package (exception objects, exc_raise, TRY/CATCH scopes that also catch program checks).
// A raise is a C++ throw of a type private to this library; only the scopes below catch it.
#pragma once

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <pthread.h>
#include <sys/types.h>
#include <time.h>

#define DCE_EXPORT extern "C" __attribute__((visibility("default")))

// An exception object: its first word is its kind, its second a value. A status exception carries its status;
// an address exception carries the low 32 bits of its own address, so that objects differ in both words.
typedef struct dce_exception {
    int32_t kind;   // DCE_EXC_KIND_ADDRESS or DCE_EXC_KIND_STATUS
    uint32_t value; // status value, or the low word of the object's address
} EXCEPTION;
static_assert(sizeof(EXCEPTION) == 8, "an exception object is two words");

enum { DCE_EXC_KIND_ADDRESS = 0x02130455, DCE_EXC_KIND_STATUS = 0x02130456 };

// The objects of the threads package. Each is a status exception with a value of its own.
DCE_EXPORT EXCEPTION pthread_cancel_e;
DCE_EXPORT EXCEPTION pthread_badparam_e;
DCE_EXPORT EXCEPTION pthread_exit_thread_e;
DCE_EXPORT EXCEPTION pthread_existence_e;
DCE_EXPORT EXCEPTION pthread_in_use_e;
DCE_EXPORT EXCEPTION pthread_use_error_e;
DCE_EXPORT EXCEPTION pthread_nostackmem_e;
DCE_EXPORT EXCEPTION exc_SIGEMT_e;
DCE_EXPORT EXCEPTION exc_SIGIOT_e; // abort
DCE_EXPORT EXCEPTION exc_SIGPIPE_e;
DCE_EXPORT EXCEPTION exc_SIGSYS_e;
DCE_EXPORT EXCEPTION exc_SIGTRAP_e;  // trace trap
DCE_EXPORT EXCEPTION exc_SIGBUS_e;   // bus error
DCE_EXPORT EXCEPTION exc_aritherr_e; // arithmetic fault
DCE_EXPORT EXCEPTION exc_decovf_e;
DCE_EXPORT EXCEPTION exc_excpu_e;
DCE_EXPORT EXCEPTION exc_exfilsiz_e;
DCE_EXPORT EXCEPTION exc_exquota_e;
DCE_EXPORT EXCEPTION exc_fltdiv_e;
DCE_EXPORT EXCEPTION exc_fltovf_e;
DCE_EXPORT EXCEPTION exc_fltund_e;
DCE_EXPORT EXCEPTION exc_illaddr_e;  // address fault
DCE_EXPORT EXCEPTION exc_illinstr_e; // illegal instruction
DCE_EXPORT EXCEPTION exc_insfmem_e;
DCE_EXPORT EXCEPTION exc_intdiv_e;
DCE_EXPORT EXCEPTION exc_intovf_e;
DCE_EXPORT EXCEPTION exc_nopriv_e;
DCE_EXPORT EXCEPTION exc_privinst_e;
DCE_EXPORT EXCEPTION exc_resaddr_e;
DCE_EXPORT EXCEPTION exc_resoper_e;
DCE_EXPORT EXCEPTION exc_subrng_e;
DCE_EXPORT EXCEPTION exc_uninitexc_e;
// The RPC runtime's objects: each carries the runtime status of the same name (rpc_s_...) as its value, so a
// fault that crosses the wire is raised again as the object it left as.
DCE_EXPORT EXCEPTION rpc_x_no_memory;
DCE_EXPORT EXCEPTION rpc_x_invalid_arg;
DCE_EXPORT EXCEPTION rpc_x_invalid_rpc_protseq;
DCE_EXPORT EXCEPTION rpc_x_protseq_not_supported;
DCE_EXPORT EXCEPTION rpc_x_invalid_binding;
DCE_EXPORT EXCEPTION rpc_x_endpoint_not_found;
DCE_EXPORT EXCEPTION rpc_x_connect_rejected;
DCE_EXPORT EXCEPTION rpc_x_connect_timed_out;
DCE_EXPORT EXCEPTION rpc_x_comm_failure;
DCE_EXPORT EXCEPTION rpc_x_protocol_error;
DCE_EXPORT EXCEPTION rpc_x_op_rng_error;
DCE_EXPORT EXCEPTION rpc_x_unknown_if;
DCE_EXPORT EXCEPTION rpc_x_invalid_bound;
DCE_EXPORT EXCEPTION rpc_x_unknown_mgr_type;
DCE_EXPORT EXCEPTION rpc_x_in_args_too_big;
DCE_EXPORT EXCEPTION rpc_x_server_too_busy;
DCE_EXPORT EXCEPTION rpc_x_auth_bad_integrity;
DCE_EXPORT EXCEPTION rpc_x_unknown_remote_fault;
DCE_EXPORT EXCEPTION rpc_x_ss_pipe_comm_error;
DCE_EXPORT EXCEPTION rpc_x_ss_remote_comm_failure;
DCE_EXPORT EXCEPTION rpc_x_unsupported_type;
DCE_EXPORT EXCEPTION rpc_x_wrong_kind_of_binding;
DCE_EXPORT EXCEPTION rpc_x_coding_error;
// The built-in object whose status value is value, or null.
DCE_EXPORT EXCEPTION *dce_exception_for_status(uint32_t value);

// Sets up an object made by a component of its own (suppr_e_process_error and its kin).
DCE_EXPORT void exc_init_address(EXCEPTION *e);
DCE_EXPORT void exc_init_status(EXCEPTION *e, uint32_t value);
// 1 when a handler for b takes a: the same object, or two status exceptions with the same value (so a copy
// of exc_illaddr_e is caught by CATCH(exc_illaddr_e)).
DCE_EXPORT int exc_matches(const EXCEPTION *a, const EXCEPTION *b);
// Raises e in the calling thread; does not return. With no TRY scope active in the thread it writes
// "Unhandled exception ..." to standard error and aborts the process.
DCE_EXPORT [[noreturn]] void exc_raise(EXCEPTION *e);
// The object a signal becomes (SIGSEGV exc_illaddr_e, SIGFPE exc_aritherr_e, SIGILL exc_illinstr_e, SIGBUS
// exc_SIGBUS_e, SIGTRAP exc_SIGTRAP_e, SIGABRT exc_SIGIOT_e, SIGSYS, SIGPIPE, SIGXFSZ exc_exfilsiz_e); null
// for any other signal.
DCE_EXPORT EXCEPTION *dce_signal_to_exception(int signal);

// The calling thread's kernel thread id (gettid), cached per thread.
DCE_EXPORT pid_t dce_thread_id(void);

// Cancellation, a model of this package's own (glibc's pthread_cancel is never used): each thread has a state
// (0 disabled, 1 enabled; a new thread is enabled), a type (0 deferred, 1 asynchronous; new: deferred) and a
// pending flag. A cancellation point raises pthread_cancel_e, and clears the flag, when a cancel is pending
// and the state is enabled. Enabling alone does not act; dce_testcancel does.
// An asynchronous, enabled thread is also interrupted where it runs (see dce_cancel_signal), but only inside
// a TRY scope and outside this package's own critical sections; elsewhere it waits for the next cancellation
// point.
DCE_EXPORT int _pthread_setcanceltype(int type, int *old_type); // 0, or -1 (errno EINVAL) for a bad type
DCE_EXPORT int dce_setcancelstate(int state, int *old_state);   // 0, or -1 (errno EINVAL) for a bad state
DCE_EXPORT void dce_testcancel(void);                           // raises pthread_cancel_e when one is due
// dce_setcancelstate and, when it enabled, dce_testcancel, in one call: for callers that restore a state.
DCE_EXPORT int dce_setcancelstate_test(int state, int *old_state);
// Asynchronous cancellation on (on 1: the type asynchronous, then the state enabled, then a pending cancel
// acted on, so that a cancel requested at any moment is either signalled or found) or off (on 0: disabled,
// then deferred), in one call: for a caller that runs foreign code cancellable and then its own again.
DCE_EXPORT void dce_async_cancel(int on);
// dce_setcancelstate_test(state) and then _pthread_setcanceltype(type) in one call, the previous state and
// type into those given: the state first (acting on a due cancel when it enables), then the type. -1 (errno
// EINVAL) with nothing changed for a bad state or type.
DCE_EXPORT int dce_setcancel_pair(int state, int type, int *old_state, int *old_type);
// The names the RPC stubs use for dce_setcancelstate and _pthread_setcanceltype.
DCE_EXPORT int netcall_ptdexc_setcancelstate(int state, int *old_state);
DCE_EXPORT int netcall_ptdexc_setcanceltype(int type, int *old_type);
// Requests the cancel of a thread of this process: 0 when the thread is known (the request stays pending
// until it is acted on; a thread sleeping in a cancellation point is woken), -1 (errno ESRCH) when not.
DCE_EXPORT int dce_cancel(pid_t thread);
DCE_EXPORT int dce_thread_exists(pid_t thread); // 1 while the thread runs and is known to this package
// The real-time signal that interrupts an asynchronous, enabled thread. No other layer may use it.
DCE_EXPORT int dce_cancel_signal(void);
// Brackets code an asynchronous cancel must not interrupt (lock words in mid-change). Nests; not a point.
// The count is the thread's own word, read only by the cancel signal's handler on the same thread, so the
// brackets are inline (the toolkit's mutexes take one at every lock and unlock); the signal fences keep the
// compiler from moving the bracketed steps outside them.
extern "C" __attribute__((visibility("default"))) __thread int dce_async_defer_count
    __attribute__((tls_model("initial-exec")));
inline void dce_async_defer_begin() {
    ++dce_async_defer_count;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
}
inline void dce_async_defer_end() {
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    --dce_async_defer_count;
}

// Cancellable waiting on a 32-bit word (the toolkit's sleeps and condition waits are built on it): sleeps
// while *word == expected, for at most the relative timeout (null: no limit); a cancel wakes it and raises.
// Returns 0 when woken by dce_wake or the word differed, 1 on time-out. A wake and a cancel that meet are
// resolved for the wake: the call returns 0 and the cancel stays pending.
DCE_EXPORT int dce_cancellable_wait(volatile uint32_t *word, uint32_t expected,
                                    const struct timespec *timeout);
// Wakes one (all == 0) or every thread waiting in dce_cancellable_wait on word. Change the word first.
DCE_EXPORT void dce_wake(volatile uint32_t *word, int all);
// As dce_cancellable_wait, and the wait also ends once *shared differs from sharedExpected; shared is a
// word in memory that other processes map too, which they change and then wake with dce_wake_shared.
// Returns 0 (woken on word, or either word differed), 1 on time-out, or -1 without changing anything when
// shared is null. A kernel without the wait on two words (before Linux 5.16, or under valgrind) sleeps on
// shared alone: a dce_wake or a cancel that meets the sleep's start is then seen within 0.2 s.
DCE_EXPORT int dce_cancellable_wait_shared(volatile uint32_t *word, uint32_t expected,
                                           const volatile uint32_t *shared, uint32_t sharedExpected,
                                           const struct timespec *timeout);
// Nonzero: this process's shared waits take the single-word form whatever the kernel has (for tests of it).
DCE_EXPORT void dce_shared_wait_single_word(int on);
// Wakes at most count threads of any process sleeping on the shared word; returns how many it woke. The word
// may belong to freed memory by now: a wake is harmless to whoever sleeps there, since every wait tests its
// own condition again.
DCE_EXPORT int dce_wake_shared(const volatile uint32_t *shared, int count);

// Thread-specific slots. Failures return -1 with the cause in errno.
DCE_EXPORT int _pthread_key_create(pthread_key_t *key, void (*destructor)(void *));
DCE_EXPORT void *_pthread_getspecific(pthread_key_t key);
DCE_EXPORT int _pthread_setspecific(pthread_key_t key, const void *value);

// Conditions made here are the toolkit's condition objects (32 bytes, valid when zero-filled).
struct drav_cond;
DCE_EXPORT int _pthread_cond_init(struct drav_cond *cond, const void *attributes);

// Sleeps for {seconds, nanoseconds}; a cancellation point. 0, or -1 (errno EINVAL) for a bad interval.
DCE_EXPORT int _pthread_delay_np(const struct timespec *interval);

// Program checks: SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGTRAP inside a TRY scope become exceptions in the
// thread that caused them. dce_install_program_check_handlers is idempotent; each thread that runs guarded
// code gets an alternate signal stack on its first TRY. Outside any scope the handler calls
// dce_unguarded_fault_hook (when set), then restores the default action and raises the signal again.
DCE_EXPORT void dce_install_program_check_handlers(void);
// The same, and SIGSYS (exc_SIGSYS_e) and SIGXFSZ (exc_exfilsiz_e) too: the checks of application code.
DCE_EXPORT void dce_install_application_check_handlers(void);
DCE_EXPORT void (*volatile dce_unguarded_fault_hook)(int signal, siginfo_t *info, void *context);
// The object being handled by the innermost scope that handles one, or null (the role of the RPC runtime's
// exception filter).
DCE_EXPORT EXCEPTION *NETCALLExceptionFilter(void);

// ---- exception scopes ------------------------------------------------------------------------------------
//   TRY ... CATCH(e) ... CATCH_ALL ... RERAISE; ... FINALLY ... ENDTRY
// Statements go between the keywords (braces optional); scopes nest. The first CATCH whose object matches
// (exc_matches) or CATCH_ALL takes the exception; FINALLY always runs. A raise inside a handler or FINALLY
// leaves the scope after FINALLY; an exception no clause takes is raised again at ENDTRY. THIS_CATCH names
// the object being handled. Leaving a clause by return, break or a C++ exception other than a raise pops the
// scope (its destructor does) without running FINALLY; other C++ exceptions (pthread_exit's forced unwind
// among them) pass through every clause untouched. A program check or an asynchronous cancel leaves the
// faulting frames by siglongjmp, without running their destructors: guarded code keeps to plain data, and a
// local changed in the body and read in a handler after a program check must be volatile.
struct dce_exc_scope;
DCE_EXPORT void dce_scope_push(struct dce_exc_scope *s);
DCE_EXPORT void dce_scope_pop(struct dce_exc_scope *s);
// Called in the scope's catch (...) blocks: records a raise (in_handler: it came from a handler or FINALLY)
// and rethrows any other C++ exception.
DCE_EXPORT void dce_scope_capture(struct dce_exc_scope *s, int in_handler);
DCE_EXPORT [[noreturn]] void dce_scope_raise_fault(struct dce_exc_scope *s);
DCE_EXPORT void dce_scope_end(struct dce_exc_scope *s);

enum { DCE_SCOPE_BODY = 0, DCE_SCOPE_CAUGHT = 1, DCE_SCOPE_HANDLED = 2, DCE_SCOPE_LEAVING = 3 };

struct dce_exc_scope {
    sigjmp_buf fault_jump; // re-armed at the start of every clause; a program check jumps here
    struct dce_exc_scope *outer;
    EXCEPTION *current; // the object being handled, or null
    EXCEPTION *fault;   // object of a program check or asynchronous cancel, set before the jump
    int state;          // DCE_SCOPE_*: body, caught and unclaimed, claimed by a handler, leaving
    int pushed;         // still on the thread's chain of scopes
    int in_finally;
    volatile int armed; // fault_jump belongs to the clause running now
    int fault_signal;
    int fault_code;      // si_code of the program check
    void *fault_address; // si_addr of the program check
    void *fault_context; // the thread's copy of the signal's ucontext_t, for tracebacks

    dce_exc_scope()
        : outer(nullptr), current(nullptr), fault(nullptr), state(DCE_SCOPE_BODY), pushed(0), in_finally(0),
          armed(0), fault_signal(0), fault_code(0), fault_address(nullptr), fault_context(nullptr) {
        dce_scope_push(this);
    }
    ~dce_exc_scope() {
        armed = 0;
        if (pushed) dce_scope_pop(this);
    }
    dce_exc_scope(const dce_exc_scope &) = delete;
    dce_exc_scope &operator=(const dce_exc_scope &) = delete;
};

static inline int dce_scope_claim(struct dce_exc_scope *s, EXCEPTION *e) {
    if (s->state == DCE_SCOPE_CAUGHT && (e == nullptr || exc_matches(s->current, e))) {
        s->state = DCE_SCOPE_HANDLED;
        return 1;
    }
    return 0;
}

// Every clause is a try block of its own that starts by arming the fault jump; the catch after it records
// what was raised, so that later clauses, FINALLY and ENDTRY can act on it.
#define DCE__ARM                                                                                             \
    if (sigsetjmp(dce__scope.fault_jump, 0) != 0) dce_scope_raise_fault(&dce__scope);                        \
    dce__scope.armed = 1;

#define DCE__CLOSE                                                                                           \
    }                                                                                                        \
    dce__scope.armed = 0;                                                                                    \
    }                                                                                                        \
    catch (...) {                                                                                            \
        dce_scope_capture(&dce__scope, dce__scope.state != DCE_SCOPE_BODY || dce__scope.in_finally);         \
    }

#define TRY                                                                                                  \
    {                                                                                                        \
        dce_exc_scope dce__scope;                                                                            \
        try {                                                                                                \
            DCE__ARM {

#define CATCH(e)                                                                                             \
    DCE__CLOSE                                                                                               \
    if (dce_scope_claim(&dce__scope, &(e))) try {                                                            \
            DCE__ARM {

#define CATCH_ALL                                                                                            \
    DCE__CLOSE                                                                                               \
    if (dce_scope_claim(&dce__scope, nullptr)) try {                                                         \
            DCE__ARM {

#define FINALLY                                                                                              \
    DCE__CLOSE                                                                                               \
    dce__scope.in_finally = 1;                                                                               \
    try {                                                                                                    \
        DCE__ARM {

#define ENDTRY                                                                                               \
    DCE__CLOSE                                                                                               \
    dce_scope_end(&dce__scope);                                                                              \
    }

#define THIS_CATCH (dce__scope.current)
#define RERAISE exc_raise(dce__scope.current)
