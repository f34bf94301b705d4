// Management calls on a binding (is the server there listening) and the texts of the runtime's statuses.
#include "ncl_internal.h"

#include <cstdio>
#include <cstring>

using ncl::setStatus;

NETCALL_EXPORT boolean32 rpc_mgmt_is_server_listening(rpc_binding_handle_t binding, unsigned32 *status) {
    if (binding == nullptr) { // this process serves no calls yet
        setStatus(status, rpc_s_ok);
        return 0;
    }
    ncl_binding *b = ncl::checkBinding(binding);
    if (b == nullptr) {
        setStatus(status, rpc_s_invalid_binding);
        return 0;
    }
    std::string reply;
    unsigned32 st = ncl::exchange(*b, std::string(), ncl::kFrameListeningRequest, std::string(),
                                  ncl::kFrameListeningReply, &reply);
    if (st == rpc_s_ok && reply.size() != 4) st = rpc_s_protocol_error;
    setStatus(status, st);
    return st == rpc_s_ok && reply[0] == 1;
}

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
    };
    if (text == nullptr) {
        if (status != nullptr) *status = -1;
        return;
    }
    for (const auto &t : texts)
        if (t.status == status_to_convert) {
            std::snprintf(reinterpret_cast<char *>(text), dce_c_error_string_len, "%s", t.text);
            if (status != nullptr) *status = 0;
            return;
        }
    text[0] = '\0';
    if (status != nullptr) *status = -1;
}
