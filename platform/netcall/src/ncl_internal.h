// What the runtime's files share: the binding object, string-binding parts, the transport's framed
// exchanges and the endpoint-map elements with their one encoding (the map file and the service's replies).
#pragma once

#include "platform/netcall/netcall.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ncl_binding {
    uint32_t magic; // kBindingMagic while the handle is live
    uuid_t object;
    std::string protseq, netaddr, endpoint, options;
    unsigned32 timeout; // communication time-out level
};

namespace ncl {

constexpr uint32_t kBindingMagic = 0x4E434C42;

inline void setStatus(unsigned32 *status, unsigned32 value) {
    if (status != nullptr) *status = value;
}

enum class Protseq { ipc, tcp, udp };
// The protocol sequences the runtime carries; false for any other name.
bool protseqFromName(const std::string &name, Protseq *out);

// UUIDs in their 36-character text form.
bool uuidParse(const std::string &text, uuid_t *out);
std::string uuidFormat(const uuid_t &id);
bool uuidIsNil(const uuid_t &id);
bool uuidEqual(const uuid_t &a, const uuid_t &b);

// A copy of text in storage that rpc_string_free releases; NULL when none is left.
unsigned_char_p_t dupString(const std::string &text);

struct BindingParts {
    std::string object, protseq, netaddr, endpoint, options;
};
// rpc_s_ok, rpc_s_invalid_string_binding (syntax) or rpc_s_string_too_long.
unsigned32 parseStringBinding(const char *text, BindingParts *parts);
std::string composeStringBinding(const BindingParts &parts);

// A live handle, or NULL.
ncl_binding *checkBinding(rpc_binding_handle_t binding);
// A new handle from a string binding: rpc_s_ok or the reason it cannot be one.
unsigned32 bindingFromString(const char *text, ncl_binding **out);
std::string bindingToString(const ncl_binding &b);

// Transport: one framed request and its reply over a new connection to the binding's endpoint (for
// "ncacn_ip_tcp" with no endpoint: port when given). Replies longer than maxReply are refused.
enum FrameType : uint16_t {
    kFrameListeningRequest = 1,
    kFrameListeningReply = 2,
    kFrameInquiryRequest = 3,
    kFrameInquiryReply = 4,
};
constexpr size_t kFrameHeaderSize = 16;
constexpr size_t kMaxRequest = 256;
constexpr size_t kMaxReply = 8u << 20;
unsigned32 exchange(const ncl_binding &b, const std::string &defaultPort, uint16_t type,
                    const std::string &request, uint16_t replyType, std::string *reply);
// Milliseconds of a time-out level; -1 for no limit.
int timeoutMillis(unsigned32 level);
// Frame helpers for the service: a header for type/status/length; parse checks the magic.
std::string frameHeader(uint16_t type, uint32_t status, uint32_t length);
bool frameParse(const unsigned char *header, uint16_t *type, uint32_t *status, uint32_t *length);
// Sends or receives exactly len bytes before deadlineMillis (a CLOCK_MONOTONIC time, -1 none).
bool sendAll(int fd, const void *data, size_t len, int64_t deadlineMillis);
bool recvAll(int fd, void *data, size_t len, int64_t deadlineMillis);
int64_t nowMillis();
// An "ncacn_kova_ipc" endpoint is a name (letters, digits, '.', '_', '-'; not starting with '.'; at most 64)
// of a socket in the runtime directory, or an absolute path that fits a Unix socket address.
bool ipcEndpointValid(const std::string &endpoint);
// The socket path of a valid endpoint: rpc_s_ok, or the runtime directory's failure.
unsigned32 ipcSocketPath(const std::string &endpoint, std::string *path);
// The local host's name, and whether a network address names this host for the endpoint map.
std::string localHostName();
bool isLocalHost(const std::string &netaddr);
// The endpoint-map service's port: KOVA_EPMAP_PORT or the default.
std::string epMapPort();

// Endpoint-map elements.
struct Element {
    rpc_if_id_t ifId;
    uuid_t object;
    std::string binding, annotation;
};
void encodeElements(const std::vector<Element> &elements, std::string *out);
// false when the bytes are not a well-formed list (every length checked against what is left and the
// limits of a binding and an annotation).
bool decodeElements(const unsigned char *data, size_t len, std::vector<Element> *out);
struct Inquiry {
    unsigned32 type, versOption;
    rpc_if_id_t ifId;
    uuid_t object;
};
// rpc_s_ok, or the status that refuses the inquiry's type or version option.
unsigned32 checkInquiry(const Inquiry &q);
bool elementMatches(const Element &e, const Inquiry &q);
// The runtime directory (made when missing), checked: rpc_s_ok, rpc_s_ep_map_unsafe, rpc_s_ep_map_failure.
unsigned32 runtimeDirectory(std::string *dir);
// Reads the local map (a missing map is empty).
unsigned32 readLocalMap(std::vector<Element> *elements);
void encodeInquiry(const Inquiry &q, std::string *out);
bool decodeInquiry(const unsigned char *data, size_t len, Inquiry *q);

} // namespace ncl
