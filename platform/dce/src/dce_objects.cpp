// The exception objects of the threads package, their names, matching, and the object each signal becomes.
// Every built-in object is a status exception with a value of this package's own range, so that a copy of an
// object (the region's signal converter raises copies) still matches the original. The RPC runtime's objects
// carry the runtime's own status values, so that a fault status and its object are one number.

#include "dce_internal.h"

#include <cstring>

// Each row gives an object's name and its status value, and the table is expanded three times
// below: to define the objects, to find one by value and to find a name by address. A new row
// therefore reaches all three at once. Values must stay unique, because the lookup by value
// returns the first row that fits and exc_matches treats two status objects with equal values as
// the same exception.
#define DCE_OBJECTS(X)                                                                                       \
    X(pthread_cancel_e, 0x0DCE0101)                                                                          \
    X(pthread_badparam_e, 0x0DCE0102)                                                                        \
    X(pthread_exit_thread_e, 0x0DCE0103)                                                                     \
    X(pthread_existence_e, 0x0DCE0104)                                                                       \
    X(pthread_in_use_e, 0x0DCE0105)                                                                          \
    X(pthread_use_error_e, 0x0DCE0106)                                                                       \
    X(pthread_nostackmem_e, 0x0DCE0107)                                                                      \
    X(exc_SIGEMT_e, 0x0DCE0201)                                                                              \
    X(exc_SIGIOT_e, 0x0DCE0202)                                                                              \
    X(exc_SIGPIPE_e, 0x0DCE0203)                                                                             \
    X(exc_SIGSYS_e, 0x0DCE0204)                                                                              \
    X(exc_SIGTRAP_e, 0x0DCE0205)                                                                             \
    X(exc_SIGBUS_e, 0x0DCE0206)                                                                              \
    X(exc_aritherr_e, 0x0DCE0207)                                                                            \
    X(exc_decovf_e, 0x0DCE0208)                                                                              \
    X(exc_excpu_e, 0x0DCE0209)                                                                               \
    X(exc_exfilsiz_e, 0x0DCE020A)                                                                            \
    X(exc_exquota_e, 0x0DCE020B)                                                                             \
    X(exc_fltdiv_e, 0x0DCE020C)                                                                              \
    X(exc_fltovf_e, 0x0DCE020D)                                                                              \
    X(exc_fltund_e, 0x0DCE020E)                                                                              \
    X(exc_illaddr_e, 0x0DCE020F)                                                                             \
    X(exc_illinstr_e, 0x0DCE0210)                                                                            \
    X(exc_insfmem_e, 0x0DCE0211)                                                                             \
    X(exc_intdiv_e, 0x0DCE0212)                                                                              \
    X(exc_intovf_e, 0x0DCE0213)                                                                              \
    X(exc_nopriv_e, 0x0DCE0214)                                                                              \
    X(exc_privinst_e, 0x0DCE0215)                                                                            \
    X(exc_resaddr_e, 0x0DCE0216)                                                                             \
    X(exc_resoper_e, 0x0DCE0217)                                                                             \
    X(exc_subrng_e, 0x0DCE0218)                                                                              \
    X(exc_uninitexc_e, 0x0DCE0219)                                                                           \
    X(rpc_x_no_memory, 0x0DCE6001)                                                                           \
    X(rpc_x_invalid_arg, 0x0DCE6002)                                                                         \
    X(rpc_x_invalid_rpc_protseq, 0x0DCE6004)                                                                 \
    X(rpc_x_protseq_not_supported, 0x0DCE6005)                                                               \
    X(rpc_x_invalid_binding, 0x0DCE6008)                                                                     \
    X(rpc_x_endpoint_not_found, 0x0DCE600E)                                                                  \
    X(rpc_x_connect_rejected, 0x0DCE600F)                                                                    \
    X(rpc_x_connect_timed_out, 0x0DCE6010)                                                                   \
    X(rpc_x_comm_failure, 0x0DCE6011)                                                                        \
    X(rpc_x_protocol_error, 0x0DCE6012)                                                                      \
    X(rpc_x_op_rng_error, 0x0DCE6030)                                                                        \
    X(rpc_x_unknown_if, 0x0DCE6031)                                                                          \
    X(rpc_x_invalid_bound, 0x0DCE6032)                                                                       \
    X(rpc_x_unknown_mgr_type, 0x0DCE6033)                                                                    \
    X(rpc_x_in_args_too_big, 0x0DCE6034)                                                                     \
    X(rpc_x_server_too_busy, 0x0DCE6035)                                                                     \
    X(rpc_x_auth_bad_integrity, 0x0DCE6036)                                                                  \
    X(rpc_x_unknown_remote_fault, 0x0DCE603C)                                                                \
    X(rpc_x_ss_pipe_comm_error, 0x0DCE603D)                                                                  \
    X(rpc_x_ss_remote_comm_failure, 0x0DCE603E)                                                              \
    X(rpc_x_unsupported_type, 0x0DCE603F)                                                                    \
    X(rpc_x_wrong_kind_of_binding, 0x0DCE6040)                                                               \
    X(rpc_x_coding_error, 0x0DCE6041)

// The initialiser is positional: kind first, then value. The objects are writable globals, and
// since exc_matches reads both fields at run time, overwriting either one changes what every later
// comparison against that object finds.
#define DCE_DEFINE_OBJECT(name, value) EXCEPTION name = {DCE_EXC_KIND_STATUS, value};
DCE_OBJECTS(DCE_DEFINE_OBJECT)

DCE_EXPORT EXCEPTION *dce_exception_for_status(uint32_t value) {
// Expands to one test per row, in table order, and hands out the address of the shared object
// rather than a copy. For example, 0x0DCE6011 yields &rpc_x_comm_failure, while a value with no
// row, such as 0, falls through to the null return. The thread and signal objects can be found
// this way too, not just the RPC ones.
#define DCE_FIND_OBJECT(name, v)                                                                             \
    if (value == (v)) return &name;
    DCE_OBJECTS(DCE_FIND_OBJECT)
    return nullptr;
}

namespace dce {

// Compares addresses, not values, so a copy of a built-in object has no name here even though
// exc_matches accepts it as equal; callers must be ready for null. The name returned is a string
// literal made from the table row, so it lives as long as the program and must not be freed.
const char *object_name(const EXCEPTION *e) {
#define DCE_NAME_OBJECT(name, value)                                                                         \
    if (e == &name) return #name;
    DCE_OBJECTS(DCE_NAME_OBJECT)
    return nullptr;
}

} // namespace dce

// An object set up this way is identified by where it lives: a copy keeps the kind and value but
// matches only itself. The value is just the low 32 bits of the address, so an object at
// 0x7f0012345678 gets 0x12345678. Two objects can share such a value, which is why exc_matches
// ignores it for this kind.
DCE_EXPORT void exc_init_address(EXCEPTION *e) {
    e->kind = DCE_EXC_KIND_ADDRESS;
    e->value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(e));
}

// Identity lies in the value alone, so separate objects given the same number match each other,
// built-in ones included: an object initialised with 0x0DCE0101 matches pthread_cancel_e.
DCE_EXPORT void exc_init_status(EXCEPTION *e, uint32_t value) {
    e->kind = DCE_EXC_KIND_STATUS;
    e->value = value;
}

DCE_EXPORT int exc_matches(const EXCEPTION *a, const EXCEPTION *b) {
    // The only way an address object can match. Two null pointers also count as a match here,
    // before the null test below.
    if (a == b) return 1;
    if (a == nullptr || b == nullptr) return 0;
    // Both kinds are tested before the values, since the truncated address in an address object
    // could happen to equal a status value.
    return a->kind == DCE_EXC_KIND_STATUS && b->kind == DCE_EXC_KIND_STATUS && a->value == b->value;
}

// on_program_check calls this inside a signal handler, so it must do nothing that is unsafe there,
// such as locking or allocating; it only returns the address of a static object. jump_to stores
// the result in the scope without a null test, so any signal newly routed to that handler needs a
// case here first.
DCE_EXPORT EXCEPTION *dce_signal_to_exception(int signal) {
    switch (signal) {
    case SIGSEGV:
        return &exc_illaddr_e;
    case SIGFPE:
        // One object stands for every SIGFPE, integer division by zero included; the specific
        // cause survives only in the si_code that jump_to saves as fault_code.
        return &exc_aritherr_e;
    case SIGILL:
        return &exc_illinstr_e;
    case SIGBUS:
        // Kept apart from SIGSEGV: a clause that matches exc_illaddr_e does not match this object,
        // as the values are 0x0DCE0206 and 0x0DCE020F.
        return &exc_SIGBUS_e;
    case SIGTRAP:
        return &exc_SIGTRAP_e;
    // On Linux SIGIOT is the same number as SIGABRT, so this case covers both, and a separate
    // SIGIOT label would be a duplicate that does not compile.
    case SIGABRT:
        return &exc_SIGIOT_e;
    case SIGSYS:
        return &exc_SIGSYS_e;
    case SIGPIPE:
        return &exc_SIGPIPE_e;
    case SIGXFSZ:
        return &exc_exfilsiz_e;
    default:
        return nullptr;
    }
}
