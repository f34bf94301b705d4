// Management calls on a binding (is the server there listening) and the texts of the runtime's statuses.
#include "ncl_internal.h"

#include <cstdio>
#include <cstring>

using ncl::setStatus;

// A null binding asks about this process's own runtime; another binding sends a listening request
// through exchange. The return value is 1 only together with rpc_s_ok, so a 0 has to be read with
// status to tell a server that does not listen from a call that failed.
NETCALL_EXPORT boolean32 rpc_mgmt_is_server_listening(rpc_binding_handle_t binding, unsigned32 *status) {
    if (binding == nullptr) {
        setStatus(status, rpc_s_ok);
        return ncl::serverListening() ? 1 : 0;
    }
    ncl_binding *b = ncl::checkBinding(binding);
    if (b == nullptr) {
        setStatus(status, rpc_s_invalid_binding);
        return 0;
    }
    std::string reply;
    unsigned32 st = ncl::exchange(*b, std::string(), ncl::kFrameListeningRequest, std::string(),
                                  ncl::kFrameListeningReply, &reply);
    // The length is tested before reply[0] is read below. A reply that is not 4 bytes long, an
    // empty one included, turns a successful exchange into rpc_s_protocol_error, while an error
    // from exchange itself is kept.
    if (st == rpc_s_ok && reply.size() != 4) st = rpc_s_protocol_error;
    setStatus(status, st);
    // The && keeps reply[0] from being read after a failure, when reply may be empty. The first
    // byte alone decides; the three after it are not looked at.
    return st == rpc_s_ok && reply[0] == 1;
}

// Searches the table row by row, so the order of the rows is free. The text buffer has to hold
// dce_c_error_string_len bytes. status may be null; otherwise it receives 0 when a text was found
// and -1 when not.
NETCALL_EXPORT void rpc_error_inq_text(unsigned32 status_to_convert, unsigned_char_p_t text, int *status) {
    static const struct {
        unsigned32 status;
        const char *text;
    } texts[] = {
        {rpc_s_ok, "successful completion"},
        {rpc_s_no_memory, "not enough memory"},
        {rpc_s_invalid_arg, "invalid argument"},
        {rpc_s_invalid_string_binding, "invalid string binding"},
        {rpc_s_invalid_rpc_protseq, "invalid protocol sequence"},
        {rpc_s_protseq_not_supported, "protocol sequence not supported"},
        {rpc_s_invalid_endpoint_format, "invalid endpoint format"},
        {rpc_s_invalid_net_addr, "invalid network address"},
        {rpc_s_invalid_binding, "invalid binding handle"},
        {rpc_s_invalid_timeout, "invalid communication time-out"},
        {rpc_s_invalid_inquiry_type, "invalid inquiry type"},
        {rpc_s_invalid_vers_option, "invalid version option"},
        {rpc_s_invalid_inquiry_context, "invalid inquiry context"},
        {rpc_s_string_too_long, "string too long"},
        {rpc_s_endpoint_not_found, "no endpoint in the binding"},
        {rpc_s_connect_rejected, "connection request rejected"},
        {rpc_s_connect_timed_out, "connection request timed out"},
        {rpc_s_comm_failure, "communications failure"},
        {rpc_s_protocol_error, "protocol error"},
        {rpc_s_ep_map_failure, "endpoint map cannot be read or written"},
        {rpc_s_ep_map_unsafe, "endpoint map directory is not safely owned"},
        {rpc_s_not_registered, "no such element in the endpoint map"},
        {rpc_s_ep_map_full, "endpoint map is full"},
        {rpc_s_invalid_object_uuid, "invalid object UUID"},
        {rpc_s_no_bindings, "no bindings"},
        {rpc_s_no_more_elements, "no more elements"},
        {rpc_s_op_rng_error, "operation number out of range"},
        {rpc_s_unknown_if, "unknown interface"},
        {rpc_s_invalid_bound, "bound out of range"},
        {rpc_s_unknown_mgr_type, "no manager for the operation"},
        {rpc_s_in_args_too_big, "request too large"},
        {rpc_s_server_too_busy, "server too busy"},
        {rpc_s_auth_bad_integrity, "identity proof does not verify"},
        {rpc_s_binding_has_no_auth, "caller not authenticated"},
        {rpc_s_already_listening, "server already listening"},
        {rpc_s_not_listening, "server not listening"},
        {rpc_s_unknown_remote_fault, "unknown fault from the server"},
        {rpc_s_ss_pipe_comm_error, "pipe communications error"},
        {rpc_s_ss_remote_comm_failure, "reply could not be sent"},
        {rpc_s_unsupported_type, "data representation not supported"},
        {rpc_s_wrong_kind_of_binding, "wrong kind of binding"},
        {rpc_s_coding_error, "interface table cannot be followed"},
    };
    if (text == nullptr) {
        if (status != nullptr) *status = -1;
        return;
    }
    for (const auto &t : texts)
        if (t.status == status_to_convert) {
            // snprintf cuts a text that is too long for the buffer and still ends it with a NUL.
            std::snprintf(reinterpret_cast<char *>(text), dce_c_error_string_len, "%s", t.text);
            if (status != nullptr) *status = 0;
            return;
        }
    // An unlisted status leaves an empty string instead of the buffer's old contents, so a caller
    // that ignores status still has a terminated text.
    text[0] = '\0';
    if (status != nullptr) *status = -1;
}
