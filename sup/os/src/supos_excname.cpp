// Names of exception objects for messages ("Exception caught : %s"). An object is matched on its two words,
// so a copy (the signal converter raises copies) finds the name of its original.
#include "sup/os/supos_signal.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_exc.h"

#include <cstdio>
#include <cstring>

namespace {

// Pairs the address of a known exception object with the text to print for it.
// SupPR_ExceptionToString() walks these rows, compares the kind and value of each object with
// those of its argument, and copies the text of the first match into one static buffer that it
// returns. Since rows hold addresses and not the two words, the comparison sees whatever the
// objects contain at the time of the call.
struct NameRow {
    const EXCEPTION *object;
    const char *name;
};

// The RPC runtime's objects that it raises, in the order of the full list; the others join when it does.
const NameRow kNames[] = {
    {&suppr_e_process_error, "SUPPR_EXCEPTION_PROCESS"},
    {&suppr_e_region_error, "SUPPR_EXCEPTION_REGION"},
    {&pthread_cancel_e, "pthread_cancel_e"},
    {&pthread_badparam_e, "pthread_badparam_e"},
    {&pthread_exit_thread_e, "pthread_exit_thread_e"},
    {&pthread_existence_e, "pthread_existence_e"},
    {&pthread_in_use_e, "pthread_in_use_e"},
    {&pthread_use_error_e, "pthread_use_error_e"},
    {&pthread_nostackmem_e, "pthread_nostackmem_e"},
    {&exc_SIGEMT_e, "exc_e_SIGEMT"},
    {&exc_SIGIOT_e, "exc_e_SIGIOT"},
    {&exc_SIGPIPE_e, "exc_e_SIGPIPE"},
    {&exc_SIGSYS_e, "exc_e_SIGSYS"},
    {&exc_SIGTRAP_e, "exc_e_SIGTRAP"},
    {&exc_aritherr_e, "exc_e_aritherr"},
    {&exc_decovf_e, "exc_e_decovf"},
    {&exc_excpu_e, "exc_e_excpu"},
    {&exc_exfilsiz_e, "exc_e_exfilsiz"},
    {&exc_exquota_e, "exc_e_exquota"},
    {&exc_fltdiv_e, "exc_e_fltdiv"},
    {&exc_fltovf_e, "exc_e_fltovf"},
    {&exc_fltund_e, "exc_e_fltund"},
    {&exc_illaddr_e, "exc_e_illaddr"},
    {&exc_illinstr_e, "exc_e_illinstr"},
    {&exc_insfmem_e, "exc_e_insfmem"},
    {&exc_intdiv_e, "exc_e_intdiv"},
    {&exc_intovf_e, "exc_e_intovf"},
    {&exc_nopriv_e, "exc_e_nopriv"},
    {&exc_privinst_e, "exc_e_privinst"},
    {&exc_resaddr_e, "exc_e_resaddr"},
    {&exc_resoper_e, "exc_e_resoper"},
    {&exc_subrng_e, "exc_e_subrng"},
    {&exc_uninitexc_e, "exc_e_uninitexc"},
    {&rpc_x_coding_error, "rpc_x_coding_error"},
    {&rpc_x_comm_failure, "rpc_x_comm_failure"},
    {&rpc_x_endpoint_not_found, "rpc_x_endpoint_not_found"},
    {&rpc_x_in_args_too_big, "rpc_x_in_args_too_big"},
    {&rpc_x_invalid_binding, "rpc_x_invalid_binding"},
    {&rpc_x_invalid_bound, "rpc_x_invalid_bound"},
    {&rpc_x_invalid_rpc_protseq, "rpc_x_invalid_rpc_protseq"},
    {&rpc_x_no_memory, "rpc_x_no_memory"},
    {&rpc_x_op_rng_error, "rpc_x_op_rng_error"},
    {&rpc_x_protocol_error, "rpc_x_protocol_error"},
    {&rpc_x_protseq_not_supported, "rpc_x_protseq_not_supported"},
    {&rpc_x_server_too_busy, "rpc_x_server_too_busy"},
    {&rpc_x_unknown_if, "rpc_x_unknown_if"},
    {&rpc_x_unknown_mgr_type, "rpc_x_unknown_mgr_type"},
    {&rpc_x_unknown_remote_fault, "rpc_x_unknown_remote_fault"},
    {&rpc_x_unsupported_type, "rpc_x_unsupported_type"},
    {&rpc_x_wrong_kind_of_binding, "rpc_x_wrong_kind_of_binding"},
    {&rpc_x_connect_rejected, "rpc_x_connect_rejected"},
    {&rpc_x_connect_timed_out, "rpc_x_connect_timed_out"},
    {&rpc_x_invalid_arg, "rpc_x_invalid_arg"},
    {&rpc_x_auth_bad_integrity, "rpc_x_auth_bad_integrity"},
    {&rpc_x_ss_pipe_comm_error, "rpc_x_ss_pipe_comm_error"},
    {&rpc_x_ss_remote_comm_failure, "rpc_x_ss_remote_comm_failure"},
};

// Shared by all calls, and far longer than the longest name in the table.
char nameBuffer[200];

} // namespace

// Never returns null, so the result can go straight into a "%s". The text lasts until the next
// call overwrites the buffer; a caller that needs two names at once has to copy the first.
KOVA_EXPORT const char *SupPR_ExceptionToString(const EXCEPTION *object) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(object=%p)", static_cast<const void *>(object));
    // Has to come before the search, which reads through the pointer.
    if (object == nullptr) {
        std::snprintf(nameBuffer, sizeof nameBuffer, "(no exception)");
        INFTR_EXIT_VOID();
        return nameBuffer;
    }
    const char *name = nullptr;
    // Both words must agree, as objects of the same kind may differ in value alone. If two rows
    // held equal words, the earlier would win, so the order of the table matters.
    for (const NameRow &row : kNames)
        if (row.object->kind == object->kind && row.object->value == object->value) {
            name = row.name;
            break;
        }
    // An object without a row is described by its kind only, in hexadecimal: kind 5 gives
    // "kind=0x5", while kind 0 gives "kind=0", because %#x puts no prefix on zero.
    if (name != nullptr)
        std::snprintf(nameBuffer, sizeof nameBuffer, "%s", name);
    else
        std::snprintf(nameBuffer, sizeof nameBuffer, "kind=%#x", static_cast<unsigned>(object->kind));
    // Pairs with INFTR_ENTRY above; the early return for null has its own exit call, and a new
    // return path would need one too.
    INFTR_EXIT_VOID();
    return nameBuffer;
}
