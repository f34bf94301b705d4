// Binding handles: a string binding checked and held in parts, with its communication time-out level, and
// the interface id of an interface record. A handle lives in process memory until rpc_binding_free.
#include "ncl_internal.h"

#include <cstdlib>
#include <new>

namespace ncl {

// Matches the exact, case-sensitive name. On an unknown name *out is left unset, so a caller may
// read it only after a true return.
bool protseqFromName(const std::string &name, Protseq *out) {
    if (name == "ncacn_kova_ipc")
        *out = Protseq::ipc;
    else if (name == "ncacn_ip_tcp")
        *out = Protseq::tcp;
    else if (name == "ncadg_ip_udp")
        *out = Protseq::udp;
    else
        return false;
    return true;
}

// Turns a caller's handle into a usable pointer, or nullptr when it is null or does not carry the
// magic that bindingFromString sets. The entry points below that take a handle report nullptr as
// rpc_s_invalid_binding.
ncl_binding *checkBinding(rpc_binding_handle_t binding) {
    return binding != nullptr && binding->magic == kBindingMagic ? binding : nullptr;
}

namespace {
// Accepts decimal digits only, so signs and spaces fail. The five-character limit keeps value at
// or below 99999, which cannot overflow. "65536" passes the loop but fails the range check, as
// does "0", while "00080" passes as 80.
bool tcpPortValid(const std::string &endpoint) {
    if (endpoint.empty() || endpoint.size() > 5) return false;
    unsigned value = 0;
    for (char c : endpoint) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + unsigned(c - '0');
    }
    return value >= 1 && value <= 65535;
}
} // namespace

// Everything that can be refused is checked before the allocation, so no error path has a handle
// to release. *out is null on each failure; on success the caller owns the handle and gives it
// back through rpc_binding_free.
unsigned32 bindingFromString(const char *text, ncl_binding **out) {
    *out = nullptr;
    BindingParts parts;
    unsigned32 st = parseStringBinding(text, &parts);
    if (st != rpc_s_ok) return st;
    Protseq ps;
    // ps only selects the endpoint check below; the handle keeps the protocol sequence as text.
    if (!protseqFromName(parts.protseq, &ps)) return rpc_s_protseq_not_supported;
    // An endpoint is optional: an empty one skips the format check and is stored empty.
    if (!parts.endpoint.empty()) {
        // Both tcp and udp endpoints are held to the port number rule.
        const bool valid =
            ps == Protseq::ipc ? ipcEndpointValid(parts.endpoint) : tcpPortValid(parts.endpoint);
        if (!valid) return rpc_s_invalid_endpoint_format;
    }
    auto *b = new (std::nothrow) ncl_binding{};
    if (b == nullptr) return rpc_s_no_memory;
    b->magic = kBindingMagic;
    if (!parts.object.empty()) uuidParse(parts.object, &b->object);
    b->protseq = parts.protseq;
    b->netaddr = parts.netaddr;
    b->endpoint = parts.endpoint;
    b->options = parts.options;
    b->timeout = rpc_c_binding_default_timeout;
    *out = b;
    return rpc_s_ok;
}

// A nil object is written as no object at all. The time-out is not part of the text, so a handle
// rebuilt from this string starts again at rpc_c_binding_default_timeout.
std::string bindingToString(const ncl_binding &b) {
    BindingParts parts{uuidIsNil(b.object) ? std::string() : uuidFormat(b.object), b.protseq, b.netaddr,
                       b.endpoint, b.options};
    return composeStringBinding(parts);
}

} // namespace ncl

using ncl::setStatus;

NETCALL_EXPORT void rpc_binding_from_string_binding(unsigned_char_p_t string_binding,
                                                    rpc_binding_handle_t *binding, unsigned32 *status) {
    // bindingFromString writes through its out pointer at once, so null has to be stopped here.
    if (binding == nullptr) return setStatus(status, rpc_s_invalid_arg);
    setStatus(status, ncl::bindingFromString(reinterpret_cast<const char *>(string_binding), binding));
}

NETCALL_EXPORT void rpc_binding_to_string_binding(rpc_binding_handle_t binding,
                                                  unsigned_char_p_t *string_binding, unsigned32 *status) {
    if (string_binding == nullptr) return setStatus(status, rpc_s_invalid_arg);
    *string_binding = nullptr;
    ncl_binding *b = ncl::checkBinding(binding);
    if (b == nullptr) return setStatus(status, rpc_s_invalid_binding);
    *string_binding = ncl::dupString(ncl::bindingToString(*b));
    // A null from dupString is reported as lack of memory.
    setStatus(status, *string_binding != nullptr ? rpc_s_ok : rpc_s_no_memory);
}

NETCALL_EXPORT void rpc_binding_copy(rpc_binding_handle_t source, rpc_binding_handle_t *destination,
                                     unsigned32 *status) {
    if (destination == nullptr) return setStatus(status, rpc_s_invalid_arg);
    *destination = nullptr;
    ncl_binding *b = ncl::checkBinding(source);
    if (b == nullptr) return setStatus(status, rpc_s_invalid_binding);
    *destination = new (std::nothrow) ncl_binding(*b);
    // The member-wise copy also took the source's channel pointer; if it stayed, freeing both
    // handles would close one channel twice. Clearing callBinding lets rpc_binding_free accept a
    // copy made from a call's binding. The time-out level carries over.
    if (*destination != nullptr) { // a copy opens its own connection and carries no caller
        (*destination)->channel = nullptr;
        (*destination)->callBinding = false;
        (*destination)->authenticated = false;
    }
    setStatus(status, *destination != nullptr ? rpc_s_ok : rpc_s_no_memory);
}

// The caller's variable is set to null only on success; a refused handle is left as it was.
NETCALL_EXPORT void rpc_binding_free(rpc_binding_handle_t *binding, unsigned32 *status) {
    if (binding == nullptr) return setStatus(status, rpc_s_invalid_arg);
    ncl_binding *b = ncl::checkBinding(*binding);
    if (b == nullptr) return setStatus(status, rpc_s_invalid_binding);
    if (b->callBinding) return setStatus(status, rpc_s_wrong_kind_of_binding); // the runtime's own
    b->magic = 0; // a second free of the same handle is refused, not a double delete
    ncl::closeChannel(b);
    delete b;
    *binding = nullptr;
    setStatus(status, rpc_s_ok);
}

NETCALL_EXPORT void rpc_binding_vector_free(rpc_binding_vector_p_t *vector, unsigned32 *status) {
    if (vector == nullptr || *vector == nullptr) return setStatus(status, rpc_s_invalid_arg);
    // Empty slots are skipped, and rpc_binding_free sets each slot it releases to null.
    for (unsigned32 i = 0; i < (*vector)->count; ++i)
        if ((*vector)->binding_h[i] != nullptr) rpc_binding_free(&(*vector)->binding_h[i], nullptr);
    // The vector's block is released with free while its handles go through delete, so whoever
    // builds a vector must allocate it with malloc or its kin.
    std::free(*vector);
    *vector = nullptr;
    setStatus(status, rpc_s_ok);
}

NETCALL_EXPORT void rpc_mgmt_set_com_timeout(rpc_binding_handle_t binding, unsigned32 level,
                                             unsigned32 *status) {
    ncl_binding *b = ncl::checkBinding(binding);
    if (b == nullptr) return setStatus(status, rpc_s_invalid_binding);
    // The infinite level itself is accepted, and a refused level leaves the old one in force.
    if (level > rpc_c_binding_infinite_timeout) return setStatus(status, rpc_s_invalid_timeout);
    b->timeout = level;
    setStatus(status, rpc_s_ok);
}

// Copies the id and version out of the interface record, so the result does not point into it.
// if_id is untouched when either pointer is null.
NETCALL_EXPORT void rpc_if_inq_id(rpc_if_handle_t if_spec, rpc_if_id_t *if_id, unsigned32 *status) {
    if (if_spec == nullptr || if_id == nullptr) return setStatus(status, rpc_s_invalid_arg);
    if_id->uuid = if_spec->id;
    if_id->vers_major = if_spec->vers_major;
    if_id->vers_minor = if_spec->vers_minor;
    setStatus(status, rpc_s_ok);
}
