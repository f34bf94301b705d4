// What the runtime's files share: the binding object, string-binding parts, the transport's framed
// exchanges and the endpoint-map elements with their one encoding (the map file and the service's replies).
#pragma once

#include "platform/netcall/netcall.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace ncl {
struct Channel;
}

struct ncl_binding {
    uint32_t magic; // kBindingMagic while the handle is live
    uuid_t object;
    std::string protseq, netaddr, endpoint, options;
    unsigned32 timeout; // communication time-out level
    // A client handle's connection (owned; never copied). A manager's call binding instead carries its
    // caller, from the transport.
    ncl::Channel *channel = nullptr;
    bool callBinding = false;
    bool authenticated = false;
    uint32_t uid = 0;
    // The caller's name: a registered key's principal from the handshake, or the uid's login name from the
    // connection's first question; kept for the connection, as its proof is.
    std::string principal;
    int32_t pid = 0;
    // This process's count of connections when the handshake set the caller: no two connections share it.
    uint64_t connection = 0;
};

namespace ncl {

constexpr uint32_t kBindingMagic = 0x4E434C42;

// The runtime's one owner of a file descriptor (socket, key file, map file): closed once, when the owner
// ends, unless handed on with release() or closed early with close().
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { close(); }
    Descriptor(Descriptor &&o) noexcept : fd_(o.release()) {}
    Descriptor &operator=(Descriptor &&o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd) {
        close();
        fd_ = fd;
    }
    // Closes now: false when close reported a failure (a written file's last data may be lost).
    bool close();

  private:
    int fd_;
};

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
    kFrameHello = 5,     // client: opens a call connection, with its nonce
    kFrameChallenge = 6, // server: its nonce and uid
    kFrameBind = 7,      // client: identity claim and proof
    kFrameBindAck = 8,   // server: status 0 accepted (with its own proof for a proven claim), else refused
    kFrameCall = 9,
    kFrameReply = 10,  // status 0: out data; else the fault
    kFrameReject = 11, // server: the connection ends for the status given
};
constexpr size_t kCallHeaderSize = 48;
constexpr size_t kNonceSize = 32;
constexpr size_t kMacSize = 32;
constexpr uint32_t kWireVersion = 2;
constexpr size_t kFrameHeaderSize = 16;
constexpr size_t kMaxRequest = 256;
constexpr size_t kMaxReply = 8u << 20;
unsigned32 exchange(const ncl_binding &b, const std::string &defaultPort, uint16_t type,
                    const std::string &request, uint16_t replyType, std::string *reply);
// Milliseconds of a time-out level; -1 for no limit.
int timeoutMillis(unsigned32 level);
// Frame helpers for the service: a header for type/status/length (written in place: kFrameHeaderSize bytes
// at `at`); parse checks the magic.
std::string frameHeader(uint16_t type, uint32_t status, uint32_t length);
void writeFrameHeader(char *at, uint16_t type, uint32_t status, uint32_t length);
// Sends one frame (header and payload) before the deadline.
bool sendFrame(int fd, uint16_t type, uint32_t status, const std::string &payload, int64_t deadlineMillis);
bool frameParse(const unsigned char *header, uint16_t *type, uint32_t *status, uint32_t *length);
// Sends or receives exactly len bytes before deadlineMillis (a CLOCK_MONOTONIC time, -1 none).
bool sendAll(int fd, const void *data, size_t len, int64_t deadlineMillis);
bool recvAll(int fd, void *data, size_t len, int64_t deadlineMillis);
int64_t nowMillis();
uint16_t get16(const unsigned char *p);
uint32_t get32(const unsigned char *p);
void put16(std::string *out, uint16_t v);
void put32(std::string *out, uint32_t v);
// Waits until fd is ready for events or the deadline passes (-1: no deadline).
bool waitFor(int fd, short events, int64_t deadlineMillis);
// Connects to the binding's endpoint (TCP: port when it has none): rpc_s_ok with *fd set (non-blocking).
unsigned32 connectBinding(const ncl_binding &b, const std::string &port, int64_t deadlineMillis, int *fd);

// What the frame buffers of a server's connections hold together, at most a limit: a buffer that would grow
// past it waits for room until its deadline.
class BufferBudget {
  public:
    void setLimit(size_t bytes);
    // false when the room did not come before deadlineMillis (-1: none; 0: no wait).
    bool take(size_t bytes, int64_t deadlineMillis);
    void give(size_t bytes);
    size_t held();

  private:
    std::mutex lock_;
    std::condition_variable freed_;
    size_t limit_ = 0, held_ = 0; // the limit is set when listening starts
};
// The one budget of this process's server.
BufferBudget &serverBudget();

// The server's limits, read from the environment when listening starts (README: Limits and time-outs).
struct ServerLimits {
    unsigned peerConnections; // connections of one peer (a TCP address, an ipc uid)
    size_t bufferedBytes;     // what the connections' frame buffers hold together
    int frameMillis;          // the rest of a frame after its first byte
};
ServerLimits serverLimits();

// Frames read from a stream through a buffer, so that a frame and the next usually take one recv. The buffer
// grows only as bytes arrive, a step at a time (at most kGrowStep), whatever a header announces; with a
// budget, each step is taken from it. trim() gives a large buffer back to the system.
class FrameReader {
  public:
    explicit FrameReader(BufferBudget *budget = nullptr) : budget_(budget) {}
    ~FrameReader();
    FrameReader(FrameReader &&other) noexcept;
    FrameReader &operator=(FrameReader &&other) noexcept;
    FrameReader(const FrameReader &) = delete;
    FrameReader &operator=(const FrameReader &) = delete;

    // rpc_s_ok with the frame; rpc_s_in_args_too_big when the header announces more than maxLength (nothing
    // allocated); rpc_s_protocol_error for a bad magic; rpc_s_server_too_busy when the budget had no room
    // before the deadline; rpc_s_comm_failure at an end, error or the deadline. firstByteDeadline bounds the
    // wait for the frame's first byte, deadline the rest (-1 none each). A copy of the payload, or a view of
    // it in the buffer that stays valid until the next read, receive or trim.
    unsigned32 read(int fd, int64_t firstByteDeadline, int64_t deadline, uint32_t maxLength, uint16_t *type,
                    uint32_t *status, std::string *payload);
    unsigned32 read(int fd, int64_t firstByteDeadline, int64_t deadline, uint32_t maxLength, uint16_t *type,
                    uint32_t *status, std::string_view *payload);
    bool buffered() const { return end_ > start_; }
    // Whether bytes are buffered, after one look at fd that does not wait.
    bool readAhead(int fd) { return buffered() || fill(fd, 1, 0) == rpc_s_ok; }
    // One receive on a blocking fd, which waits at most the fd's receive time-out: 1 when bytes came, 0 at
    // the time-out or a signal, -1 at the end of the stream or an error.
    int receive(int fd);
    // A buffer larger than kKeptRoom shrinks to what it holds (at least kKeptRoom).
    void trim();
    size_t capacity() const { return capacity_; }

    static constexpr size_t kFirstRoom = 4096, kKeptRoom = 64u << 10, kGrowStep = 1u << 20;

  private:
    unsigned32 fill(int fd, size_t need, int64_t deadline);
    unsigned32 grow(size_t need, int64_t deadline);
    bool resize(size_t capacity);
    void release();
    BufferBudget *budget_;
    char *buf_ = nullptr; // mapped, so that what is given back leaves the process
    size_t capacity_ = 0, start_ = 0, end_ = 0;
};

// Identity. The user's key ("auth.key" in the runtime directory, 32 bytes, 0600): made when missing when
// create, else read only when present and safely owned. It proves the user's uid to a server of the same
// user; a caller's key in its home ("$HOME/.kova/rpc.key") proves the principal a server registered it
// under (trustedKey).
constexpr size_t kKeySize = 32;
constexpr size_t kKeyIdSize = 16;
constexpr size_t kMaxPrincipal = 64;
constexpr size_t kMaxTrustedKeys = 4096;
constexpr size_t kMaxKeyFile = 256u << 10;
bool userKey(bool create, std::string *key);
// The caller's home key: its file and the directory it lies in are the user's own and closed to others.
bool homeKey(std::string *key);
// The id a claim names a registered key by (the key itself is never sent).
void keyId(const std::string &key, unsigned char id[kKeyIdSize]);
// The key and principal registered for id in the file set by ncl_server_trust_keys: false when none, or
// when the file is missing or not safely owned.
bool trustedKey(const unsigned char id[kKeyIdSize], std::string *principal, std::string *key);

// The key files' text (ncl_keys.cpp). parseKeyText: 64 hex digits and at most a newline. parseTrustedKeys
// adds the well-formed lines "PRINCIPAL KEY" (principal: 1 to 64 of letters, digits, '.', '_', '-', '@';
// at most kMaxTrustedKeys) and answers how many other lines said something.
struct TrustedKey {
    std::string principal, key;
};
bool parseKeyText(const char *data, size_t len, std::string *key);
size_t parseTrustedKeys(const char *data, size_t len, std::vector<TrustedKey> *out);

// The handshake's frames (ncl_handshake.cpp); decode is false for a payload that is not one.
enum : uint32_t {
    kClaimUid = 1, // the uid, proven with the user's key
    kClaimKey = 2, // a registered key, named by its id
    kAckProven = 1,
};
struct Hello {
    uint32_t version;
    unsigned char nonce[kNonceSize];
};
struct Challenge {
    uint32_t version;
    unsigned char nonce[kNonceSize];
    uint32_t uid; // the server's: which of the client's keys can prove anything
};
struct BindClaim {
    uint32_t version, flags, uid;
    unsigned char keyId[kKeyIdSize];
    unsigned char proof[kMacSize];
};
struct BindAck {
    uint32_t flags; // kAckProven: the claim was proven, and proof is the server's
    unsigned char proof[kMacSize];
};
std::string encodeHello(const Hello &h);
bool decodeHello(const std::string &payload, Hello *h);
std::string encodeChallenge(const Challenge &c);
bool decodeChallenge(const std::string &payload, Challenge *c);
std::string encodeBind(const BindClaim &b);
bool decodeBind(const std::string &payload, BindClaim *b);
std::string encodeBindAck(const BindAck &a);
bool decodeBindAck(const std::string &payload, BindAck *a);
// What a proof covers: both nonces, the claim and the server's endpoint as each side sees the connection, so
// that a proof made for another connection or another listener proves nothing here.
struct ProofInput {
    const unsigned char *clientNonce, *serverNonce;
    uint32_t uid;
    const unsigned char *keyId;
    std::string endpoint;
};
std::string proofText(bool server, const ProofInput &in);
// HMAC-SHA256 of proofText under key.
bool handshakeProof(const std::string &key, bool server, const ProofInput &in, unsigned char *mac);
bool proofMatches(const unsigned char *a, const unsigned char *b);
// The server's end of a TCP connection as "address:port" ("[address]:port" for IPv6; an IPv4 address mapped
// into IPv6 as IPv4): the client's peer, the server's own address. Empty when it cannot be had.
std::string serverEndpoint(int fd, bool client);
bool randomBytes(unsigned char *out, size_t len);
// The TCP address servers bind: KOVA_RPC_ADDRESS or 127.0.0.1.
std::string serverAddress();

// Memory of a connection's calls, one call at a time: the server's parameters and what managers take with
// rpc_sm_allocate, all given back by end(). A call is served from a room kept for the connection, as large
// as the largest call so far up to kKeptRoom; the room is zeroed again at each end (after the reply went,
// so no call waits for it), so that what a call gets is zero-filled either way and nothing of a call is
// left for the next. A varying record that its table declares written within its length (the reply room of
// a call, mostly unused) is zeroed only as far as its data came in or was answered: the rest was zero when
// handed out and its manager did not write it.
class CallMemory {
  public:
    CallMemory() = default;
    CallMemory(const CallMemory &) = delete;
    CallMemory &operator=(const CallMemory &) = delete;
    ~CallMemory();
    // Zero-filled; NULL when none is left. Inline for the room's case: a call makes a few dozen.
    void *alloc(size_t size) {
        if (size <= kLargest) {
            const size_t n = rounded(size);
            if (n <= capacity_ - used_) {
                needed_ += n;
                void *p = room_ + used_;
                used_ += n;
                return p;
            }
        }
        return allocBeyond(size);
    }
    // record: the {length; data[bound]} just allocated, whose first lengthIn bytes of data came in.
    void writtenWithinLength(unsigned char *record, uint32_t bound, uint32_t lengthIn);
    // The manager ended by an exception, maybe between writing its data and answering its length: every
    // record is cleared whole.
    void managerFaulted() { answeredCount_ = 0; }
    void end();

    static constexpr size_t kKeptRoom = 64u << 10;

  private:
    struct Answered {
        size_t offset; // of the record in the room
        uint32_t bound, lengthIn;
    };
    static constexpr size_t kLargest = size_t(1)
                                       << 40; // more than any call can have; and rounding cannot wrap
    static size_t rounded(size_t size) {
        return ((size == 0 ? 1 : size) + 15) & ~size_t(15);
    } // malloc's alignment
    void *allocBeyond(size_t size);
    size_t clearAnswered(size_t from, const Answered &a);

    unsigned char *room_ = nullptr;
    size_t capacity_ = 0, used_ = 0, needed_ = 0;
    std::vector<void *> blocks_; // a call's allocations beyond the room
    Answered answered_[4];       // in the order of their offsets; a call's further records are cleared whole
    unsigned answeredCount_ = 0;
};

// The marshalling interpreter. Data is NDR as README.md describes it, aligned from its first byte.
// marshal appends the parameters of op whose direction meets dirs (ncl_dir_in or ncl_dir_out), and the result
// after them when dirs is ncl_dir_out; a value the table does not allow (a null string, a length over its
// bound) is rpc_s_invalid_arg or rpc_s_invalid_bound.
unsigned32 marshal(const ncl_op_t &op, unsigned8 dirs, void *const *args, const void *result,
                   std::string *out, size_t base);
// Server side: fills the argument slots of op from the call's data, taking storage from mem (out-only
// parameters get zeroed storage). Every count is checked against its bound and the bytes left before
// anything is allocated: rpc_s_invalid_bound, rpc_s_protocol_error (short or malformed data, bytes left
// over), rpc_s_no_memory, rpc_s_coding_error (a table the interpreter cannot follow).
unsigned32 unmarshalRequest(const ncl_op_t &op, const unsigned char *data, size_t len, bool bigEndian,
                            CallMemory *mem, void **args, void **result);
// Client side: writes the [out] parameters into the caller's storage and the result; counted pointers get
// malloc storage (rpc_sm_client_free).
unsigned32 unmarshalReply(const ncl_op_t &op, const unsigned char *data, size_t len, bool bigEndian,
                          void *const *args, void *result);
// rpc_s_ok when every operation of the table is one the interpreter follows.
unsigned32 checkTable(const ncl_if_table_t &table);

// The listening sockets of this process (ncl_server.cpp), for the listener.
struct ListenSocket {
    int fd;
    bool ipc;
};
std::vector<ListenSocket> listenSockets();
// Watches a server connection for its client's going (ncl_callwatch.cpp), for the life of the connection:
// a going while a call runs (between begin and end) cancels the connection's thread. end() tells whether it
// did; a cancel that found no cancellation point stays pending, for the stub to clear.
struct CallWatch {
    explicit CallWatch(int connection);
    ~CallWatch();
    CallWatch(const CallWatch &) = delete;
    CallWatch &operator=(const CallWatch &) = delete;
    void begin();
    bool end();
    const int fd;
    const pid_t tid;
    // kInCall between begin and end; kFired once the watcher cancelled the call, set with its cancel
    // under the watcher's lock.
    static constexpr uint8_t kInCall = 1, kFired = 2;
    std::atomic<uint8_t> state{0};
};

// Closes and frees a client handle's connection.
void closeChannel(ncl_binding *b);
// Whether this process listens for calls now (and is not stopping).
bool serverListening();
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
