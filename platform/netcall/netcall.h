// The RPC runtime the region runs on: string bindings in the usual form
// [object-uuid@]protseq:network-address[endpoint,option=value,...], binding handles, interface ids, the
// endpoint map of a host (local: a locked file; other hosts: the endpoint-map service over "ncacn_ip_tcp"),
// servers (interfaces, listening, call threads, the caller's identity), client calls over persistent
// connections, the interface tables that drive marshalling, management calls and status texts. Statuses are
// 32-bit values, rpc_s_ok (0) for success. Every string the runtime returns is the caller's, released with
// rpc_string_free. The wire format is described in README.md.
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

// A manager entry vector: a record of manager function pointers in operation order.
typedef void *rpc_mgr_epv_t;

// ---- interface tables ---------------------------------------------------------------------------------
// One table per interface drives the server stub, the client calls and the marshalling interpreter; the
// interface record's dispatch_table points to it. Types describe the memory form and the NDR form at once.
enum : unsigned8 {
    ncl_t_u8 = 1,             // boolean, char, byte
    ncl_t_u16 = 2,            // unsigned short
    ncl_t_u32 = 3,            // long, unsigned long, error_status_t
    ncl_t_enum16 = 4,         // a C enum (4 bytes in memory), 16 bits on the wire: -1 arrives as 0xFFFF
    ncl_t_string = 5,         // [string] char *: bound = most characters with the NUL
    ncl_t_fixed_string = 6,   // [string] char[size]: only the string and its NUL travel
    ncl_t_bytes = 7,          // char or byte [size], every byte travels
    ncl_t_varying = 8,        // {unsigned32 length; char data[bound]}: only length bytes travel
    ncl_t_conformant = 9,     // {unsigned32 length; char data[length]} (at most bound)
    ncl_t_counted_ptr = 10,   // {unsigned32 length; unsigned8 *data}: data may be null when length is 0
    ncl_t_sized_bytes = 11,   // byte data[n], n the value of the u32 [in] parameter size_is (at most bound)
    ncl_t_struct = 12,        // members in order, at their memory offsets; size = the record's size
    ncl_t_sized_varying = 13, // {unsigned32 length; unsigned32 size; char data[size]} by pointer: size (at
                              // most bound) and the first length bytes travel; a reply fills the caller's
                              // record, whose own size is the most it takes
    ncl_t_list = 14, // [out] T ** of a full pointer to {unsigned32 count; E entries[count]}: members[0]
                     // = {offset of entries, E}; at most bound entries; the client's list is malloc'ed
                     // (rpc_sm_client_free), a manager's from rpc_sm_allocate; null travels as null
    ncl_t_sized_array = 15, // E data[n] by pointer, n the u32 [in] parameter size_is (at most bound);
                            // members[0] = {0, E}; a reply returns the same count
};
struct ncl_member;
typedef struct ncl_type {
    unsigned8 kind;
    unsigned32 size;  // bytes in memory for ncl_t_fixed_string, ncl_t_bytes and ncl_t_struct
    unsigned32 bound; // most elements for the counted kinds
    const struct ncl_member *members;
    unsigned32 member_count;
} ncl_type_t;
typedef struct ncl_member {
    unsigned32 offset;
    const ncl_type_t *type;
} ncl_member_t;
enum : unsigned8 { ncl_dir_in = 1, ncl_dir_out = 2, ncl_dir_in_out = 3 };
typedef struct ncl_param {
    unsigned8 direction;
    unsigned8 by_value; // the C argument is the value (scalars, records by value); else a pointer to it
    unsigned16 size_is; // ncl_t_sized_bytes: index of the parameter that holds the count
    const ncl_type_t *type;
    // An [out] or [in,out] ncl_t_varying whose manager writes its data only within the length it answers:
    // after the call the server clears only the bytes that came in or were answered, not the whole bound.
    unsigned8 written_within_length = 0;
} ncl_param_t;
// Calls a manager with the binding and the arguments: args[i] points to the C value of parameter i (for a
// pointer parameter, to the pointer). Stubs get one from ncl_invoker (netcall_stub.h).
typedef void (*ncl_invoker_t)(void (*manager)(void), rpc_binding_handle_t binding, void **args, void *result);
typedef struct ncl_op {
    const ncl_param_t *params;
    unsigned32 param_count;
    const ncl_type_t *result; // NULL: the operation returns nothing
    ncl_invoker_t invoke;
} ncl_op_t;
typedef struct ncl_if_table {
    unsigned32 op_count;
    const ncl_op_t *ops;
    rpc_mgr_epv_t default_epv; // NULL: none built in
    unsigned32 max_request;    // most bytes of a call's marshalled data; 0 means the frame limit
} ncl_if_table_t;
#define NCL_FRAME_MAX (16u << 20) // most bytes of a frame's payload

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
    // Calls. A fault carries one of these (or the value of the exception a manager raised); the client raises
    // the exception object of the same value (platform/dce: rpc_x_...).
    rpc_s_op_rng_error = 0x0DCE6030,     // no such operation in the interface
    rpc_s_unknown_if = 0x0DCE6031,       // interface (or version) not registered in the server
    rpc_s_invalid_bound = 0x0DCE6032,    // a count or length over its declared bound
    rpc_s_unknown_mgr_type = 0x0DCE6033, // the operation has no manager: nothing was called
    rpc_s_in_args_too_big = 0x0DCE6034,  // a request over the frame or interface limit
    rpc_s_server_too_busy = 0x0DCE6035,  // the server holds as many connections as it takes
    rpc_s_auth_bad_integrity =
        0x0DCE6036, // an identity proof that does not verify: the connection is refused
    rpc_s_binding_has_no_auth = 0x0DCE6037, // the caller has no identity
    rpc_s_already_listening = 0x0DCE6038,
    rpc_s_not_listening = 0x0DCE6039,
    rpc_s_unknown_remote_fault = 0x0DCE603C, // a manager raised an exception that carries no status
    rpc_s_ss_pipe_comm_error = 0x0DCE603D,
    rpc_s_ss_remote_comm_failure = 0x0DCE603E,
    rpc_s_unsupported_type = 0x0DCE603F,      // a data representation other than ASCII with IEEE floats
    rpc_s_wrong_kind_of_binding = 0x0DCE6040, // a client binding where a server's call binding is needed
    rpc_s_coding_error = 0x0DCE6041,          // an interface table the interpreter cannot follow
    rpc_s_no_more_elements = 0x0DCE60A7,      // an endpoint-map inquiry has returned every element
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
// "ncadg_ip_udp": a TCP port the system picks on KOVA_RPC_ADDRESS, default 127.0.0.1, which the bindings
// name), max_calls 0 meaning the default. inq_bindings gives a new vector (freed with
// rpc_binding_vector_free) of a fully bound binding per endpoint, oldest first, or rpc_s_no_bindings while
// the process has none. The endpoints live as long as the process; calls on them are served while the
// process listens.
NETCALL_EXPORT void rpc_server_use_protseq(unsigned_char_p_t protseq, unsigned32 max_calls,
                                           unsigned32 *status);
NETCALL_EXPORT void rpc_server_inq_bindings(rpc_binding_vector_p_t *binding_vec, unsigned32 *status);

// Server interfaces. register_if: calls of the interface's UUID and major version with a minor version up to
// the registered one reach mgr_epv (NULL: the table's default vector); a new registration of the same
// interface replaces the vector. mgr_type_uuid must be NULL or nil. unregister_if: rpc_s_unknown_if when it
// was not registered; calls in flight finish.
NETCALL_EXPORT void rpc_server_register_if(rpc_if_handle_t if_spec, uuid_p_t mgr_type_uuid,
                                           rpc_mgr_epv_t mgr_epv, unsigned32 *status);
NETCALL_EXPORT void rpc_server_unregister_if(rpc_if_handle_t if_spec, uuid_p_t mgr_type_uuid,
                                             unsigned32 *status);
// Serves calls on every endpoint of the process until rpc_mgmt_stop_server_listening, with at most
// max_calls_exec calls running at once (0: 10; above 1000: 1000). Each connection has a thread of its own
// (256 KiB stack) that runs its calls; a call waits for a free call slot. Connections per peer, the bytes
// their frame buffers hold together and the time the rest of a frame may take are limited by settings of the
// environment (KOVA_RPC_PEER_CONNECTIONS, KOVA_RPC_BUFFERED_MIB, KOVA_RPC_FRAME_MILLIS; README.md). Returns
// once every call in flight has ended and every connection is closed: rpc_s_ok, rpc_s_no_bindings (no
// endpoints), rpc_s_already_listening.
NETCALL_EXPORT void rpc_server_listen(unsigned32 max_calls_exec, unsigned32 *status);
// Stops this process's listening (binding must be NULL): no connection is accepted any more, idle
// connections close, calls in flight finish and send their replies. rpc_s_not_listening when not listening.
NETCALL_EXPORT void rpc_mgmt_stop_server_listening(rpc_binding_handle_t binding, unsigned32 *status);

// The file of keys this process's server trusts over TCP beside its user's own (NULL or empty: none): one
// "PRINCIPAL KEY" a line, KEY the 64 hex digits of a caller's "$HOME/.kova/rpc.key". It is read at each
// handshake that names a registered key, and used only while it is a regular file of this user closed to
// others. rpc_s_ok.
NETCALL_EXPORT void ncl_server_trust_keys(const char *path, unsigned32 *status);

// The caller of the call a manager runs, from the runtime, never from an argument: "ncacn_kova_ipc" takes
// uid and pid from the socket's peer credentials; TCP takes the uid its client proved with the user's key
// (pid 0), or the principal a registered key proved (uid 0xFFFFFFFF, pid 0). principal (may be NULL) gets
// the uid's login name (or its number) as the connection's first question found it, kept for the connection
// as its proof is, or the registered principal, released with rpc_string_free. rpc_s_ok
// when the caller is known; rpc_s_binding_has_no_auth (authenticated 0, uid and pid unset) when not;
// rpc_s_wrong_kind_of_binding for any binding but the one a manager received.
typedef struct {
    unsigned32 uid;
    int32_t pid;
    boolean32 authenticated;
} ncl_caller_t;
NETCALL_EXPORT void rpc_binding_inq_auth_caller(rpc_binding_handle_t binding, unsigned_char_p_t *principal,
                                                ncl_caller_t *caller, unsigned32 *status);

// A stamp of what rpc_binding_inq_auth_caller answers for the call binding a manager received: while the
// same binding gives the same stamp in this process, that call answers the same, so a manager may keep what
// it made of the answer. It is this process's number of the connection, new with each one (a new caller,
// whatever the binding's address); 0 for a caller that proved nothing. rpc_s_ok, rpc_s_invalid_binding,
// rpc_s_wrong_kind_of_binding.
typedef struct {
    uint64_t connection;
} ncl_caller_stamp_t;
NETCALL_EXPORT void ncl_binding_inq_caller_stamp(rpc_binding_handle_t binding, ncl_caller_stamp_t *stamp,
                                                 unsigned32 *status);

// Counters of this process's server since it started: connections accepted, calls dispatched, faults sent,
// connections refused or ended for bad input.
typedef struct {
    unsigned32 connections;
    unsigned32 calls;
    unsigned32 faults;
    unsigned32 refused;
} ncl_server_stats_t;
NETCALL_EXPORT void ncl_mgmt_inq_server_stats(ncl_server_stats_t *stats, unsigned32 *status);

// A client call of operation opnum of if_spec on binding: args[i] points to the C value of parameter i, as
// for ncl_invoker_t; result to storage of the result's memory form (NULL for none). The binding keeps one
// connection for its calls (reopened after 55 s idle or a failure; concurrent calls on one handle take
// turns); its communication time-out bounds connect, send and reply. A call is never sent twice. Failures are
// raised: a fault as the exception of its value, a lost or timed-out call as rpc_x_comm_failure, a cancel
// of the waiting thread as pthread_cancel_e. [out] counted pointers get storage of rpc_sm_client_free.
NETCALL_EXPORT void ncl_call(rpc_binding_handle_t binding, rpc_if_handle_t if_spec, unsigned32 opnum,
                             void **args, void *result);

// Memory of the running call (a manager's replies): freed with the call after its reply is sent. NULL with
// rpc_s_no_memory outside a call or when none is left.
NETCALL_EXPORT void *rpc_sm_allocate(size_t size, unsigned32 *status);
// Frees what a client call allocated for [out] data.
NETCALL_EXPORT void rpc_sm_client_free(void *node);

// Asks the server at a fully bound binding whether it listens for calls: 1 when it says so; 0 with the
// failing status when it cannot be reached. A NULL binding asks about this process.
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
