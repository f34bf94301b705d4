// The DCE threads and exception package the region runs on: thread-specific slots, cancellation (delivered as
// the exception pthread_cancel_e at cancellation points, or at once when the type is asynchronous), delays,
// and the exception package (exception objects, exc_raise, TRY/CATCH scopes that also catch program checks).
#pragma once

#include <cstdint>
#include <pthread.h>
#include <time.h>

#define DCE_EXPORT extern "C" __attribute__((visibility("default")))

// An exception object: compared by address; its first word is its kind, its second a status value.
typedef struct dce_exception {
    int32_t kind;   // DCE_EXC_KIND_ADDRESS or DCE_EXC_KIND_STATUS
    uint32_t value; // status value of a status exception, 0 for an address exception
} EXCEPTION;
static_assert(sizeof(EXCEPTION) == 8, "an exception object is two words");

enum { DCE_EXC_KIND_ADDRESS = 0x02130455, DCE_EXC_KIND_STATUS = 0x02130456 };

// The objects the region raises and tests for.
DCE_EXPORT EXCEPTION pthread_cancel_e;
DCE_EXPORT EXCEPTION pthread_exit_thread_e;
DCE_EXPORT EXCEPTION exc_illinstr_e;  // illegal instruction
DCE_EXPORT EXCEPTION exc_aritherr_e;  // arithmetic fault
DCE_EXPORT EXCEPTION exc_illaddr_e;   // address fault
DCE_EXPORT EXCEPTION exc_SIGIOT_e;    // abort
DCE_EXPORT EXCEPTION exc_SIGBUS_e;    // bus error
DCE_EXPORT EXCEPTION exc_SIGTRAP_e;   // trace trap

// Sets up an object made by a component of its own (suppr_e_process_error and its kin).
DCE_EXPORT void exc_init_address(EXCEPTION *e);
DCE_EXPORT void exc_init_status(EXCEPTION *e, uint32_t value);
// Raises e in the calling thread; does not return.
[[noreturn]] DCE_EXPORT void exc_raise(EXCEPTION *e);

// Cancellation. States: 0 disabled, 1 enabled. Types: 0 deferred, 1 asynchronous.
DCE_EXPORT int _pthread_setcanceltype(int type, int *old_type);
DCE_EXPORT int dce_setcancelstate(int state, int *old_state); // 0, or -1 for a bad state
DCE_EXPORT void dce_testcancel(void);                        // raises pthread_cancel_e when one is pending
DCE_EXPORT int dce_cancel(pid_t thread);                      // 0 when the thread exists; the request waits
DCE_EXPORT int dce_thread_exists(pid_t thread);               // 1 while the thread is running
// Cancellable waiting on a 32-bit word (the toolkit's sleeps and condition waits are built on it): sleeps
// while *word == expected, for at most the relative timeout (null: no limit); a cancel wakes it and raises.
// Returns 0 when woken or the word differed, 1 on time-out.
DCE_EXPORT int dce_cancellable_wait(volatile uint32_t *word, uint32_t expected, const struct timespec *timeout);
DCE_EXPORT void dce_wake(volatile uint32_t *word, int all);

// Thread-specific slots.
DCE_EXPORT int _pthread_key_create(pthread_key_t *key, void (*destructor)(void *));
DCE_EXPORT void *_pthread_getspecific(pthread_key_t key);
DCE_EXPORT int _pthread_setspecific(pthread_key_t key, const void *value);

// Conditions made here are the toolkit's condition objects (at most 32 bytes).
struct drav_cond;
DCE_EXPORT int _pthread_cond_init(struct drav_cond *cond, const void *attributes);

// Sleeps for {seconds, nanoseconds}; a cancellation point.
DCE_EXPORT int _pthread_delay_np(const struct timespec *interval);

// Program checks: SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGTRAP inside a TRY scope become exceptions in the thread
// that caused them. dce_install_program_check_handlers is idempotent; each thread that runs guarded code gets
// an alternate signal stack on its first TRY.
DCE_EXPORT void dce_install_program_check_handlers(void);
// The classifier of the exception being handled (the role of the RPC runtime's exception filter).
DCE_EXPORT EXCEPTION *NETCALLExceptionFilter(void);

// ---- exception scopes ------------------------------------------------------------------------------------
//   TRY { ... } CATCH(e) { ... } CATCH_ALL { ... RERAISE; } FINALLY { ... } ENDTRY
// A raise inside a handler leaves the scope (after FINALLY); an exception no clause takes is raised again at
// ENDTRY. THIS_CATCH names the object being handled. Guarded code keeps to plain data: a program check
// leaves the faulting frames by a long jump, without running their destructors.
struct dce_exc_scope;
DCE_EXPORT void dce_scope_push(struct dce_exc_scope *s);
DCE_EXPORT void dce_scope_pop(struct dce_exc_scope *s);
DCE_EXPORT void dce_scope_capture(struct dce_exc_scope *s, int in_handler);
[[noreturn]] DCE_EXPORT void dce_scope_raise_fault(struct dce_exc_scope *s);
DCE_EXPORT void dce_scope_end(struct dce_exc_scope *s);

#include <csetjmp>
struct dce_exc_scope {
    sigjmp_buf fault_jump;      // a program check inside the scope jumps here
    struct dce_exc_scope *outer;
    EXCEPTION *current;         // the object being handled, or null
    EXCEPTION *fault;           // object of a program check, set before the jump
    int state;                  // 0 body, 1 caught and unclaimed, 2 claimed by a handler, 3 leaving by raise
    int pushed;                 // still on the thread's chain of scopes (captures pop it)
    int in_finally;
    int fault_signal;
    int fault_code;
    void *fault_address;
    void *fault_context;        // ucontext_t copy kept per thread, for tracebacks
};

static inline int dce_scope_claim(struct dce_exc_scope *s, EXCEPTION *e) {
    if (s->state == 1 && (e == nullptr || s->current == e)) {
        s->state = 2;
        return 1;
    }
    return 0;
}

#define TRY                                                                                                   \
    {                                                                                                         \
        struct dce_exc_scope dce__scope;                                                                      \
        dce_scope_push(&dce__scope);                                                                          \
        try {                                                                                                 \
            if (sigsetjmp(dce__scope.fault_jump, 0) != 0) dce_scope_raise_fault(&dce__scope);

#define CATCH(e)                                                                                              \
    }                                                                                                         \
    catch (...) { dce_scope_capture(&dce__scope, dce__scope.state == 2); }                                    \
    if (dce_scope_claim(&dce__scope, &(e))) try {

#define CATCH_ALL                                                                                             \
    }                                                                                                         \
    catch (...) { dce_scope_capture(&dce__scope, dce__scope.state == 2); }                                    \
    if (dce_scope_claim(&dce__scope, nullptr)) try {

#define FINALLY                                                                                               \
    }                                                                                                         \
    catch (...) { dce_scope_capture(&dce__scope, dce__scope.state == 2); }                                    \
    dce__scope.in_finally = 1;                                                                                \
    if (1) try {

#define ENDTRY                                                                                                \
    }                                                                                                         \
    catch (...) { dce_scope_capture(&dce__scope, dce__scope.state == 2 || dce__scope.in_finally); }           \
    dce_scope_end(&dce__scope);                                                                               \
    }

#define THIS_CATCH (dce__scope.current)
#define RERAISE exc_raise(dce__scope.current)
