// The TCP/IP listener process's own state, shared by its threads: the configuration, the three hand-off
// events, the send entries, the trace ring; and the calls its threads make of one another.
#pragma once

#include "com/dl/comdl.h"
#include "com/ip/comip.h"
#include "com/ip/comip_control.h"
#include "com/su/comsu_xp.h"
#include "com/su/comsu_xpbuffer.h"
#include "platform/toolkit/ombrix.h"

#include <cstdint>
#include <mutex>
#include <vector>

struct ConCO_PIB;
struct RegLI_IEntry;
struct RegCO_IEntry;

namespace comip {

enum : uint32_t {
    COMPONENT_IP = 44,
};
enum : uint32_t {
    RC_FAILED = 0x16200001u,
    RC_NO_SERVICE = 0x16200002u,
    RC_NO_HOST = 0x16200003u,
};
constexpr uint32_t SEND_THREADS = 8;
constexpr uint32_t MAX_SEND_BUFFERS = 16;
// Receive threads run on small stacks: one per connection.
constexpr int32_t RECEIVE_STACK = 256 * 1024;
// Connections a process serves at once; an accepted one above this is closed at once.
constexpr uint32_t MAX_CONNECTIONS = 1000;
// Connections not installed yet (no partner proven on them): at most PEER_PENDING of one address and
// PENDING in all a process, each closed when it begins no message for IDLE_SECONDS. A message begun must
// arrive whole within MESSAGE_SECONDS.
constexpr uint32_t PEER_PENDING = 16;
constexpr uint32_t PENDING = 128;
constexpr int32_t IDLE_SECONDS = 60;
constexpr int32_t MESSAGE_SECONDS = 10;

struct Config {
    uint16_t Port;    // network byte order
    uint32_t Address; // network byte order; 0 every local address
    ConCO_PIB *PIB;
};

// A one-shot event, armed before each use.
struct Event {
    uint32_t Initialised;
    drav_Mutex Mutex;
    drav_Cond Cond;
    uint32_t Signalled;
};
void sleepy(Event *event);
void sleep(Event *event);
void wakeUp(Event *event);

struct SendMsg {
    SendMsg *Next;
    ComSU_XPHandle_t
        Session; // closed when the message cannot be written, so that its reader is not left waiting
    uint32_t Count;
    struct {
        void *Buffer;
        uint32_t Length;
    } Slot[MAX_SEND_BUFFERS];
};
struct SendEntry {
    int32_t Socket; // 0 while idle
    SendMsg *Pending;
    uint32_t Failed;
    int32_t Taken; // the socket whose messages this thread took and has not yet written or queued; 0 none
};

// What a new receive thread copies before its creator goes on.
struct ReceiveStart {
    int32_t Socket; // 0: an outbound connection
    uint32_t RemoteAddr, RemotePort, LocalAddr, LocalPort;
    ComIP_ControlMsg *Control;
    ComSU_XPHandle_t Session;
};

struct Listener {
    Config Cfg;
    char Name[13];
    char PipeName[7];
    RegLI_IEntry *Definition; // pinned for the process's life
    uint32_t Pid;
    uint32_t AcceptStatus;
    Event Start, AcceptHandOff, ControlHandOff;
    std::mutex ControlTurn; // one send thread at a time hands a receive thread its block
    drav_Mutex SendMutex;
    SendEntry Send[SEND_THREADS];
    uint32_t Connections; // this process's, for the bound above
    bool StderrTrace;
    drav_Thread SendThreads[SEND_THREADS];
    uint32_t LiveThreads; // in their frames
    // Tests only: milliseconds a send thread waits between taking a session's messages and writing them.
    uint32_t SendHoldMillis;
};
extern Listener L;

// The event trace records: words (process id, socket, and a session id or an address), or the bytes of a
// message received (Message) or a buffer sent, an attach's password blanked.
enum : uint32_t {
    EVENT_SHUTDOWN = 1,
    EVENT_RECEIVED = 2,
    EVENT_SENT = 3,
    EVENT_SESSION = 4,
    EVENT_SERVED = 5,
    EVENT_ENDED = 6,
};
void eventWords(uint32_t event, uint32_t a, uint32_t b);
void eventWords(uint32_t event, uint32_t a, uint32_t b, uint32_t c);
void eventBytes(uint32_t event, const void *bytes, uint32_t length, bool message);

// The trace ring's record of code from the calling thread.
void trace(uint32_t code);
void traceLine(const char *text);

// The frame of every long-running thread: an exception other than a cancel halts the region.
void frame(const char *thread, void (*body)(void *), void *argument);

// Sets up the send mutex and starts the eight send threads: 0, or RC_FAILED after QMV044006E.
uint32_t startSendThreads();

uint32_t socketOpen(uint32_t address, uint16_t port, int32_t *socket);
void acceptThread(void *);
void sendThread(void *index);
void receiveThread(void *start);
// Starts the receive thread of an outbound connection and waits until it copied start: 0 or RC_FAILED.
uint32_t startOutbound(ReceiveStart *start);
// The connection-failure clean-up of socket.
void connFail(int32_t socket);
// Whether the listener has several processes; the share block whose mutex guards their counts.
void countConnection(int32_t delta);

// The bytes a receive thread reads off its connection. With room ahead, one recv takes as much as has come
// (a whole message, often more than one), and what follows the message being read waits here for the next
// reads: a message costs one system call, not one a piece. Without, each read takes exactly what it asks, for
// a socket whose later bytes another reader takes.
class Incoming {
  public:
    Incoming(int32_t socket, uint32_t ahead) : socket_(socket), ahead_(ahead) {}
    // Exactly length bytes into into by deadline (milliseconds of the monotonic clock; 0: none): 0, the
    // socket error, -1 when the peer closed, ETIMEDOUT when the deadline passed.
    int32_t take(uint8_t *into, uint32_t length, int64_t deadline);

  private:
    int32_t socket_;
    std::vector<uint8_t> ahead_;
    uint32_t at_ = 0, end_ = 0; // the bytes read ahead and not taken yet: ahead_[at_, end_)
};
// The read-ahead room of a connection's receive thread.
constexpr uint32_t READ_AHEAD = 16 * 1024;

// Reads one message: *Buffer owns the transport buffer holding it (none for a discarded message, whose 12
// header bytes are in Header). *Ok 0 once the connection is gone or out of frame; *Error once the message was
// thrown away. FirstWait: the seconds its first byte is waited for (0 without end; else ETIMEDOUT); the rest
// must follow within MESSAGE_SECONDS, else *Late (when given) and *Ok 0. The last socket error or 0. The
// socket's form reads nothing beyond the message.
int32_t readMsg(Incoming &from, ComSU_XPBuffer *buffer, uint32_t *total, bool *ok, bool *error,
                uint8_t *header, int32_t firstWait = 0, bool *late = nullptr);
int32_t readMsg(int32_t socket, ComSU_XPBuffer *buffer, uint32_t *total, bool *ok, bool *error,
                uint8_t *header, int32_t firstWait = 0, bool *late = nullptr);
// A connection from an address that has not installed yet: whether it may be served (else it was said on
// the console, and the caller closes it); Pending's end (the install, or the connection's) with leave.
bool enterPending(uint32_t address, uint16_t port);
void leavePending(uint32_t address);
int32_t sendAll(int32_t socket, const void *bytes, uint32_t length);
int32_t sendFMH7(int32_t socket, uint16_t session, uint32_t sense);
// The 329-byte start data of an attach on session (handle; session id 0 and nothing from 294 for a loss).
void fillStartData(uint8_t *data, int32_t socket, uint32_t sessionId, const ComSU_XPHandle_t &handle,
                   const ReceiveStart *start);
// An outbound connection: connects, exchanges the install messages, answers the server and updates the
// definition. The connection's socket (*Up when it is to be served), or 0 when none was made.
int32_t outbound(ReceiveStart &start, bool *up);
// Whether cd, an address a region process sent, is the run-time entry of a connection definition.
bool definitionValid(const RegCO_IEntry *cd);
// Serves socket until it ends.
void serve(int32_t socket, const ReceiveStart &start);

} // namespace comip
