// The conversations this process holds over TCP sessions with a partner's executive: one session per
// conversation at a time, opened (or taken kept) by an allocate or handed over by the process that accepted
// the partner's attach.
// The calls take no lock of the scripted executive: they may wait on the partner.
#pragma once

#include "platform/wexa/wexa.h"
#include "platform/wexa/wexa_frame.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace wexasession {

enum : uint32_t {
    NOT_SUPPORTED = 0x7601A009u, // allocate: a sync level the executive does not carry
    TP_RETRY = 0x7601A00Cu,      // the partner could not start the program now
    TPN_UNKNOWN = 0x7601A00Du,   // the partner has no program of that name
    CONN_FAILED = 0x7601A010u,   // the session failed or the partner went
    DEALLOC_ABEND = 0x7601A012u, // the partner's program ended abnormally
    DEALLOC_NORMAL = 0x7601A016u,
    INVALID_PARAMETER = 0x7601A020u,
    STATE_CHECK = 0x7601A023u,
    PROGRAM_ERROR = 0x7601A02Fu, // the partner reported an error
    NOTHING = 0x7601A052u,       // a receive at once found nothing
};

// A session's socket options (keep-alive probes, no delay), set once on a new socket: a session kept and
// handed out again has them.
void keepAlive(int fd);
// Whether the conversation is one of this process's sessions.
bool has(uint32_t conversation);
// Opens a session to the partner's executive at address:port, proves both sides and sends the attach.
uint32_t allocate(uint32_t conversation, const std::string &address, uint16_t port, const char *partnerLu,
                  const char *localLu, const char *tpn, uint32_t syncLevel, int timeoutSeconds,
                  int32_t pipCount, const wexa_PipItem *pips);
// Whether an attach's bytes are a handed-over session's ticket; claim binds it to conversation and gives the
// attach's PIP items (a block for wexa_Free, or none).
bool isTicket(const void *attach, uint32_t length);
uint32_t claim(const void *attach, uint32_t length, uint32_t conversation, int32_t *pipCount, void **pipList);

uint32_t sendData(uint32_t conversation, uint32_t length, const void *data, uint32_t *requestToSend);
uint32_t receive(uint32_t conversation, uint32_t maxLength, uint32_t options, void *data, uint32_t *received,
                 uint32_t *requestToSend, uint32_t *dataIndicator, uint32_t *controlIndicator);
uint32_t converse(uint32_t conversation, uint32_t sendLength, const void *sendData, uint32_t maxLength,
                  void *data, uint32_t *received, uint32_t *requestToSend, uint32_t *dataIndicator,
                  uint32_t *controlIndicator);
uint32_t flush(uint32_t conversation);
uint32_t prepareToReceive(uint32_t conversation, uint32_t type);
uint32_t confirm(uint32_t conversation, uint32_t *requestToSend);
uint32_t confirmed(uint32_t conversation);
uint32_t requestToSend(uint32_t conversation);
uint32_t sendError(uint32_t conversation, uint32_t *requestToSend);
uint32_t deallocate(uint32_t conversation, int32_t type);
uint32_t state(uint32_t conversation, uint32_t *st);
// Two-phase commit over a conversation of sync level syncpoint (syncpointLevel: whether it is one whose
// session holds, and whether this side allocated it, which makes it the coordinator's). The coordinator's
// prepare sends the unit of work's id (with the conversation's end when it was deallocated at syncpoint) and
// gives the vote (WEXA_VOTE_*), running whilePreparing (when given) once the prepare is sent and before the
// vote is read: *done says whether it succeeded; its decide sends the decision and, for a commit, gives the
// acknowledgement (WEXA_ACK_*). On the other side a receive that brings the prepare answers control indicator
// 10 (12 when the conversation ends with it) and asked gives its unit of work; vote, awaitDecision and
// acknowledge answer it. A backout that comes unasked is the receive's WEXA_ROLLED_BACK.
bool syncpointLevel(uint32_t conversation, bool *allocated);
uint32_t prepare(uint32_t conversation, const std::string &uow, uint8_t *vote,
                 bool (*whilePreparing)() = nullptr, bool *done = nullptr);
// sendCommit sends a commit ahead of its decide, which is then told sent and only reads the acknowledgement.
uint32_t sendCommit(uint32_t conversation, const std::string &uow);
uint32_t decide(uint32_t conversation, const std::string &uow, bool commit, uint8_t *ack,
                const std::function<void()> &acknowledged = {}, bool sent = false);
bool asked(uint32_t conversation, std::string *uow);
uint32_t vote(uint32_t conversation, uint8_t vote);
uint32_t awaitDecision(uint32_t conversation, bool *commit);
// Whether awaitDecision would answer now: a frame is there, or the session is gone, within timeoutMs.
bool answerWithin(uint32_t conversation, int timeoutMs);
uint32_t acknowledge(uint32_t conversation, uint8_t ack);

// Lets another thread end the questions of the threads that use it at once (at the process's exit): while a
// thread uses one, its query keeps the session's socket here until answered closes it, and once cut, the
// session is shut down and no further question gets one.
class QueryCut {
  public:
    void cut();
    bool keep(int fd); // false once cut: the socket is not kept
    void drop();       // before the kept socket is closed
  private:
    std::mutex Lock;
    int Fd = -1;
    bool Cut = false;
};
// The calling thread's QueryCut from here on; null: none.
void useQueryCut(QueryCut *c);

// A subordinate's question to its coordinator's executive at address:port on a session of its own, proven
// as local, with flags WEXA_QUERY_*: *answer is WEXA_COMMIT_COMMIT, _BACKOUT or _UNKNOWN, *fd the session,
// open for answered.
uint32_t query(const std::string &address, uint16_t port, const std::string &local,
               const std::string &partner, const std::string &uow, uint8_t *answer, int *fd,
               uint8_t flags = WEXA_QUERY_PLAIN);
// A coordinator's commit told to its partner's executive at address:port on a session of its own, proven
// as local, the unit of work forgotten once the partner acknowledged it: false without its acknowledgement.
bool tell(const std::string &address, uint16_t port, const std::string &local, const std::string &partner,
          const std::string &uow);
// The end of a query's session: the commit acknowledged first when ack, with that acknowledgement
// (WEXA_ACK_*; a forced end's also after a backout). False when an acknowledgement could not be written.
bool answered(int fd, bool ack, const std::string &uow, uint8_t flags = WEXA_ACK_DONE);
// The accepting executive's answer to a partner's query (flags WEXA_QUERY_*) on its proven session fd,
// from the outcome records; a forced end that differs from the answer, named by the query or by the
// partner's word after it, is reported (wexasync::reportMixed).
void answerQuery(int fd, const std::string &partner, const std::string &uow, uint8_t flags);
// The accepting executive's answer to a coordinator that tells its decision on its proven session fd: the
// acknowledgement once the branch here has it (wexasync::takeCommit), else none (it tells again).
void answerDecision(int fd, const std::string &partner, const std::string &uow, uint8_t decision);
// Where the partner of that LU name is reached and the LU this process names itself (wexa_Init's); false
// when it is not known.
bool reach(const std::string &partner, std::string *address, uint16_t *port, std::string *local);

// The conversation's names and sync level (the attribute record's words).
bool attributes(uint32_t conversation, std::string *local, std::string *partner, std::string *tpn,
                uint32_t *syncLevel);
void destroy(uint32_t conversation);
// How many sessions this process holds open (the dump's line).
size_t open();

} // namespace wexasession
