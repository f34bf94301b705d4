// The RPC runtime the region runs on, as far as it is built: string bindings in the usual form
// [object-uuid@]protseq:network-address[endpoint,option=value,...], binding handles, interface ids, the
// endpoint map of a host (local: a locked file; other hosts: the endpoint-map service over "ncacn_ip_tcp"),
// the management calls on a binding and status texts. Statuses are 32-bit values, rpc_s_ok (0) for success.
// Every string the runtime returns is the caller's, released with rpc_string_free.
#pragma once

#include <cstddef>
#include <cstdint>

#define NETCALL_EXPORT extern "C" __attribute__((visibility("default")))

typedef uint32_t unsigned32;
typedef uint16_t unsigned16;
typedef uint8_t unsigned8;
typedef uint32_t boolean32;
typedef unsigned char *unsigned_char_p_t;
typedef uint32_t error_status_t;

typedef struct {
    uint32_t time_low;
    uint16_t time_mid;
    uint16_t time_hi_and_version;
    uint8_t clock_seq_hi_and_reserved;
    uint8_t clock_seq_low;
    uint8_t node[6];
} uuid_t, *uuid_p_t;
static_assert(sizeof(uuid_t) == 16, "a UUID is 16 bytes");

typedef struct {
    unsigned32 count;
    uuid_p_t uuid[1]; // count entries
} uuid_vector_t, *uuid_vector_p_t;

// A binding handle: the runtime's own object; callers only pass it on.
typedef struct ncl_binding *rpc_binding_handle_t;
typedef struct {
    unsigned32 count;
    rpc_binding_handle_t binding_h[1]; // count entries
} rpc_binding_vector_t, *rpc_binding_vector_p_t;

typedef struct {
    uuid_t uuid;
    unsigned16 vers_major;
    unsigned16 vers_minor;
} rpc_if_id_t, *rpc_if_id_p_t;

// The interface record an interface handle points to; stubs and the runtime share it. The dispatch table
// is a native pointer (the record's other fields keep their order and widths), so the record is 80 bytes
// here where 32-bit pointers make it 68.
typedef struct {
    unsigned32 length;
    uuid_t id;
    unsigned16 vers_major;
    unsigned16 vers_minor;
    uuid_t syntax_id;
    unsigned16 syntax_vers_major;
    unsigned16 syntax_vers_minor;
    const void *dispatch_table;
    unsigned32 reserved[5];
} rpc_if_rep_t;
static_assert(offsetof(rpc_if_rep_t, vers_major) == 20 && offsetof(rpc_if_rep_t, syntax_id) == 24 &&
                  offsetof(rpc_if_rep_t, dispatch_table) == 48,
              "interface record: fixed fields at their offsets; the pointer-sized dispatch word is aligned");
typedef const rpc_if_rep_t *rpc_if_handle_t;

typedef struct ncl_ep_inquiry *rpc_ep_inq_handle_t;

// Statuses.
enum : unsigned32 {
    rpc_s_ok = 0,
    rpc_s_no_memory = 0x0DCE6001,
    rpc_s_invalid_arg = 0x0DCE6002,
    rpc_s_invalid_string_binding = 0x0DCE6003,
    rpc_s_invalid_rpc_protseq = 0x0DCE6004,
    rpc_s_protseq_not_supported = 0x0DCE6005,
    rpc_s_invalid_endpoint_format = 0x0DCE6006,
    rpc_s_invalid_net_addr = 0x0DCE6007,
    rpc_s_invalid_binding = 0x0DCE6008,
    rpc_s_invalid_timeout = 0x0DCE6009,
    rpc_s_invalid_inquiry_type = 0x0DCE600A,
    rpc_s_invalid_vers_option = 0x0DCE600B,
    rpc_s_invalid_inquiry_context = 0x0DCE600C,
    rpc_s_string_too_long = 0x0DCE600D,
    rpc_s_endpoint_not_found = 0x0DCE600E,
    rpc_s_connect_rejected = 0x0DCE600F,
    rpc_s_connect_timed_out = 0x0DCE6010,
    rpc_s_comm_failure = 0x0DCE6011,
    rpc_s_protocol_error = 0x0DCE6012,
    rpc_s_ep_map_failure = 0x0DCE6013, // the endpoint map cannot be opened, read or written
    rpc_s_ep_map_unsafe = 0x0DCE6014,  // the endpoint map's directory or file is not safely owned
    rpc_s_not_registered = 0x0DCE6015, // nothing to remove from the endpoint map
    rpc_s_ep_map_full = 0x0DCE6016,
    rpc_s_invalid_object_uuid = 0x0DCE6017,
    rpc_s_no_bindings = 0x0DCE6025,
    rpc_s_no_more_elements = 0x0DCE60A7, // an endpoint-map inquiry has returned every element
};

// Inquiry types and version options of endpoint-map inquiries.
enum : unsigned32 {
    rpc_c_ep_all_elts = 0,
    rpc_c_ep_match_by_if = 1,
    rpc_c_ep_match_by_obj = 2,
    rpc_c_ep_match_by_both = 3,
};
enum : unsigned32 {
    rpc_c_vers_all = 1,
    rpc_c_vers_compatible = 2, // same major version, minor at least the one asked for
    rpc_c_vers_exact = 3,
    rpc_c_vers_major_only = 4,
    rpc_c_vers_upto = 5, // same major version, minor at most the one asked for
};

// Communication time-out levels: 0 shortest ... 9 longest, 10 no limit.
enum : unsigned32 {
    rpc_c_binding_min_timeout = 0,
    rpc_c_binding_default_timeout = 5,
    rpc_c_binding_max_timeout = 9,
    rpc_c_binding_infinite_timeout = 10,
};

#define NCL_ANNOTATION_MAX 255      // characters of an endpoint-map annotation
#define NCL_STRING_BINDING_MAX 1023 // characters of a string binding the runtime accepts
#define dce_c_error_string_len 160  // bytes of the buffer rpc_error_inq_text fills

// String bindings. compose: NULL or empty parts are left out; characters that would end a part are escaped
// with '\'. parse: any out-argument may be NULL; a missing part comes back as an empty string.
NETCALL_EXPORT void rpc_string_binding_compose(unsigned_char_p_t object_uuid, unsigned_char_p_t protseq,
                                               unsigned_char_p_t network_addr, unsigned_char_p_t endpoint,
                                               unsigned_char_p_t options, unsigned_char_p_t *string_binding,
                                               unsigned32 *status);
NETCALL_EXPORT void rpc_string_binding_parse(unsigned_char_p_t string_binding, unsigned_char_p_t *object_uuid,
                                             unsigned_char_p_t *protseq, unsigned_char_p_t *network_addr,
                                             unsigned_char_p_t *endpoint, unsigned_char_p_t *options,
                                             unsigned32 *status);
// Frees a string the runtime returned and sets *string to NULL (a NULL *string is fine).
NETCALL_EXPORT void rpc_string_free(unsigned_char_p_t *string, unsigned32 *status);

// Binding handles. from_string_binding checks the protocol sequence ("ncacn_kova_ipc": Unix domain
// sockets; "ncacn_ip_tcp": TCP; "ncadg_ip_udp": carried over TCP) and the endpoint's form. A new handle has
// the default communication time-out.
NETCALL_EXPORT void rpc_binding_from_string_binding(unsigned_char_p_t string_binding,
                                                    rpc_binding_handle_t *binding, unsigned32 *status);
NETCALL_EXPORT void rpc_binding_to_string_binding(rpc_binding_handle_t binding,
                                                  unsigned_char_p_t *string_binding, unsigned32 *status);
NETCALL_EXPORT void rpc_binding_copy(rpc_binding_handle_t source, rpc_binding_handle_t *destination,
                                     unsigned32 *status);
// Frees the handle and sets *binding to NULL.
NETCALL_EXPORT void rpc_binding_free(rpc_binding_handle_t *binding, unsigned32 *status);
// Frees every handle of the vector and the vector (allocated with malloc), and sets *vector to NULL.
NETCALL_EXPORT void rpc_binding_vector_free(rpc_binding_vector_p_t *vector, unsigned32 *status);
// level: 0..10 (see the time-out levels); it bounds each connect, send and receive on the binding.
NETCALL_EXPORT void rpc_mgmt_set_com_timeout(rpc_binding_handle_t binding, unsigned32 level,
                                             unsigned32 *status);

NETCALL_EXPORT void rpc_if_inq_id(rpc_if_handle_t if_spec, rpc_if_id_t *if_id, unsigned32 *status);

// Endpoint map. register: one element per binding and object UUID (the nil UUID when object_uuid_vec is
// NULL), each with the annotation (at most NCL_ANNOTATION_MAX characters); an element of the same
// interface, version, object and binding is replaced. unregister removes those elements
// (rpc_s_not_registered when there were none). Both act on the local host's map.
NETCALL_EXPORT void rpc_ep_register(rpc_if_handle_t if_spec, rpc_binding_vector_p_t binding_vec,
                                    uuid_vector_p_t object_uuid_vec, unsigned_char_p_t annotation,
                                    unsigned32 *status);
NETCALL_EXPORT void rpc_ep_unregister(rpc_if_handle_t if_spec, rpc_binding_vector_p_t binding_vec,
                                      uuid_vector_p_t object_uuid_vec, unsigned32 *status);

// Inquiry over the map of the host the binding names ("ncacn_ip_tcp" with an empty network address or the
// local host's name: the local map, read at once; another host: its endpoint-map service, asked once with
// the binding's time-out). The context holds the matching elements; next returns them in map order, then
// rpc_s_no_more_elements. if_id and object_uuid are read only for the inquiry types that need them.
NETCALL_EXPORT void rpc_mgmt_ep_elt_inq_begin(rpc_binding_handle_t ep_binding, unsigned32 inquiry_type,
                                              rpc_if_id_p_t if_id, unsigned32 vers_option,
                                              uuid_p_t object_uuid, rpc_ep_inq_handle_t *inquiry_context,
                                              unsigned32 *status);
// Any of if_id, binding, object_uuid, annotation may be NULL. *binding and *annotation are the caller's.
NETCALL_EXPORT void rpc_mgmt_ep_elt_inq_next(rpc_ep_inq_handle_t inquiry_context, rpc_if_id_p_t if_id,
                                             rpc_binding_handle_t *binding, uuid_p_t object_uuid,
                                             unsigned_char_p_t *annotation, unsigned32 *status);
// Frees the context and sets *inquiry_context to NULL.
NETCALL_EXPORT void rpc_mgmt_ep_elt_inq_done(rpc_ep_inq_handle_t *inquiry_context, unsigned32 *status);

// Server side: endpoints this process listens on. use_protseq makes one new endpoint on the protocol
// sequence ("ncacn_kova_ipc": a socket of a unique name in the runtime directory; "ncacn_ip_tcp" and
// "ncadg_ip_udp": a TCP port the system picks), max_calls 0 meaning the default. inq_bindings gives a new
// vector (freed with rpc_binding_vector_free) of a fully bound binding per endpoint, oldest first, or
// rpc_s_no_bindings while the process has none. The endpoints live as long as the process; calls on them
// are served once the process listens (not built yet).
NETCALL_EXPORT void rpc_server_use_protseq(unsigned_char_p_t protseq, unsigned32 max_calls,
                                           unsigned32 *status);
NETCALL_EXPORT void rpc_server_inq_bindings(rpc_binding_vector_p_t *binding_vec, unsigned32 *status);

// Asks the server at a fully bound binding whether it listens for calls: 1 when it says so; 0 with the
// failing status when it cannot be reached. A NULL binding asks about this process (which serves no
// calls yet).
NETCALL_EXPORT boolean32 rpc_mgmt_is_server_listening(rpc_binding_handle_t binding, unsigned32 *status);

// The text of a status in text (dce_c_error_string_len bytes, always terminated); *status (when given) is 0
// for a known status, else -1 with text empty.
NETCALL_EXPORT void rpc_error_inq_text(unsigned32 status_to_convert, unsigned_char_p_t text, int *status);

// The endpoint-map service of this host: answers inquiries on the local map and management requests over
// "ncacn_ip_tcp" at address:port (port "0" picks one) and, when ipc_endpoint is given, over
// "ncacn_kova_ipc" at that endpoint, until *stop becomes nonzero; ready(tcp port) is called once it accepts
// connections. A request is read within 5 seconds and checked in every field; a malformed one ends its
// connection. Returns rpc_s_ok after a stop, else the status that kept it from listening.
NETCALL_EXPORT unsigned32 ncl_ep_map_serve(const char *address, const char *port, const char *ipc_endpoint,
                                           volatile int *stop, void (*ready)(unsigned port));

// Where the runtime keeps its host state and which port the endpoint-map service uses:
// KOVA_EPMAP_DIR (default $XDG_RUNTIME_DIR/kova-epmap, else <host state base>/kova-epmap-<uid>; created
// 0700, refused unless owned by the user and closed to others) and KOVA_EPMAP_PORT (default
// NCL_EP_MAP_DEFAULT_PORT).
// The host state base is the data path's temporary directory, "/var/kova_tmp" unless the program sets
// another (an absolute path; region processes give theirs when they build their names).
NETCALL_EXPORT void ncl_set_host_state_base(const char *directory);
#define NCL_EP_MAP_DEFAULT_PORT 7135
