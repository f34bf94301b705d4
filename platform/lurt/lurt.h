// The LU0 runtime: an engine that holds the LU0 sessions inside the LU0 listener process and a thin client
// in every other process of the region, which forwards each verb over the region's runtime channel and
// blocks for its answer. Every verb takes the caller's task control area first (the runtime only passes it
// back to the callbacks) and answers a 32-bit code, 0 for success; names are 8 blank-padded characters.
// The runtime's own codes are 1001 upward so that they never meet the interface's reasons.
#pragma once

#include <cstdint>
#include <sys/types.h>

#define LURT_EXPORT extern "C" __attribute__((visibility("default")))

enum : uint32_t {
    LURT_OK = 0,
    LURT_REFUSED = 1001,         // the partner refused the acquire (the scripted target's reason otherwise)
    LURT_NO_CONNECTION = 1002,   // no such connection
    LURT_NOT_SUPPORTED = 1003,   // the transport has no such verb
    LURT_NO_ROOM = 1004,         // the receive's room is too small
    LURT_PURGED = 1005,          // the waiting request was purged
    LURT_MALFORMED = 1006,       // the channel's request was not well formed
    LURT_NOT_STARTED = 1007,     // no listener: not started, stopped, or the channel is closed
    LURT_LISTENER_GONE = 1008,   // the listener ended while the call waited
    LURT_BAD_ARGUMENT = 1009,    // a name that is not 8 characters, a buffer above 4 GiB, a bad request
    LURT_EXISTS = 1010,          // the connection is known already; the listener is started already
    LURT_NO_NODE = 1011,         // no such node
    LURT_NO_CONVERSATION = 1012, // no such conversation
    LURT_SESSION_LOST = 1013,    // the session ended unasked (a released callback's reason)
    LURT_NOT_ACQUIRED = 1014,    // allocate on a connection that is not acquired
    LURT_TIMED_OUT = 1015,       // the call had no answer within its deadline
};

// The reasons a data-arrived callback gives after a START: the partner's data came, or the START's time-out
// passed without it.
enum : uint32_t { LURT_DATA_CAME = 1101, LURT_START_TIMED_OUT = 1102 };

enum : uint32_t { LURT_START = 1, LURT_STOP = 2, LURT_SHUTDOWN = 4 };

// What the engine calls on its own threads: the region's callbacks, and its checks of what comes over the
// channel: a peer whose uid is the listener's own (nonzero lets the process in) and a buffer's address.
struct LuRT_Callbacks {
    void (*ConnAcquired)(void *tca, const char *node, const char *appl, uint32_t reason);
    void (*ConnReleased)(void *tca, const char *node, const char *appl, uint32_t reason, uint32_t ignored);
    void (*NodeAcquired)(void *tca, const char *node, uint32_t reason);
    void (*NodeReleased)(void *tca, const char *node, uint32_t reason, uint32_t reserved);
    int (*PeerAllowed)(pid_t pid);
    // Nonzero when a buffer a data verb or the dump hands in lies where the listener may use it (the
    // region pool): a request from the channel can name any address.
    int (*BufferAllowed)(uint32_t address, uint32_t length);
    // The partner's events on a session: data after a START on conversation convid, unsolicited data on an
    // acquired connection without a conversation, and an STSN request on the new conversation convid. Each
    // answers 0 when the region started a transaction for it.
    uint32_t (*DataArrived)(void *tca, uint32_t convid, uint32_t reason);
    uint32_t (*UnsolicitedData)(void *tca, const char *node, const char *appl);
    uint32_t (*StsnRequest)(void *tca, uint32_t convid, const char *node, const char *appl);
};

// The channel's name is "kova.lurt." + the region's name; every process names its region before its first
// verb. The listener process hands its callbacks in before it starts the engine.
LURT_EXPORT void LuRT_SetRegion(const char *region);
LURT_EXPORT void LuRT_SetCallbacks(const LuRT_Callbacks *callbacks);
// The APPL names that are TN3270E hosts, read at FAAFPSIN 1: blank-separated words "APPL=HOST:PORT"
// ("APPL=[ADDRESS]:PORT" for IPv6); a connection to any other APPL goes to the scripted target. A word that
// does not read refuses the start (LURT_BAD_ARGUMENT).
LURT_EXPORT void LuRT_SetTargets(const char *targets);

// 1 starts the engine and its channel in this process (in another process 2 and 4 reach it over the
// channel), 2 stops the channel, 4 ends every session at once
// without callbacks and drops the events still to come.
LURT_EXPORT uint32_t FAAFPSIN(void *tca, uint32_t request);

LURT_EXPORT uint32_t ComLU_LU0AddConnection(void *tca, const char *node, const char *appl, int32_t contention,
                                            int32_t initialData, int32_t stsn, int32_t unsolData,
                                            int32_t unsolDataCk);
LURT_EXPORT uint32_t ComLU_LU0AcquireConnection(void *tca, const char *node, const char *appl);
LURT_EXPORT uint32_t ComLU_LU0ReleaseConnection(void *tca, const char *node, const char *appl);
LURT_EXPORT uint32_t ComLU_LU0DeleteConnection(void *tca, const char *node, const char *appl);
LURT_EXPORT uint32_t ComLU_LU0AcquireNode(void *tca, const char *node);
LURT_EXPORT uint32_t ComLU_LU0ReleaseNode(void *tca, const char *node);
LURT_EXPORT uint32_t ComLU_LU0DeleteNode(void *tca, const char *node);
LURT_EXPORT uint32_t ComLU_LU0Allocate(void *tca, const char *node, const char *appl, uint32_t *convid,
                                       uint32_t *seqNumIn, uint32_t *seqNumOut, uint32_t *sessnStatus);
LURT_EXPORT uint32_t ComLU_LU0Free(void *tca, uint32_t convid);
LURT_EXPORT uint32_t ComLU_LU0ForcePurge(void *tca, uint32_t convid);
LURT_EXPORT uint32_t ComLU_LU0CancelStart(void *tca, uint32_t convid);
LURT_EXPORT uint32_t ComLU_LU0Purge(void *tca, uint32_t convid);
LURT_EXPORT uint32_t ComLU_LU0Start(void *tca, uint32_t convid, int32_t timeout);
// The data verbs pass their buffer by its address, which must lie below 4 GiB (the region pool): the
// listener reaches it at the same address.
LURT_EXPORT uint32_t ComLU_LU0Send(void *tca, uint32_t convid, const void *buffer, uint32_t length,
                                   int32_t invite, int32_t fmh, uint32_t *seqNumIn, uint32_t *seqNumOut);
LURT_EXPORT uint32_t ComLU_LU0Receive(void *tca, uint32_t convid, int32_t mode, uint32_t *endStatus,
                                      uint32_t *fmhStatus, void *buffer, uint32_t maxFLength,
                                      uint32_t *length, uint32_t *remFLength, uint32_t *respStatus,
                                      uint32_t *seqNumIn, uint32_t *seqNumOut, int32_t timeout);
LURT_EXPORT uint32_t ComLU_LU0Issue(void *tca, uint32_t convid, int32_t control, uint32_t senseData,
                                    int32_t value);
LURT_EXPORT uint32_t ComLU_LU0ExtractConv(void *tca, uint32_t convid, uint32_t *senseData);
LURT_EXPORT uint32_t ComLU_LU0ExtractSTSN(void *tca, uint32_t convid, uint32_t *seqNumIn, uint32_t *seqNumOut,
                                          uint32_t *stsnStatus);
// Closes this process's channel: every later verb answers LURT_NOT_STARTED.
LURT_EXPORT uint32_t ComLU_LU0Terminate(void *tca);
// Eight blanks as both names: the engine's own state; a node and blanks: the node; a node and an APPL: the
// connection. Text lines within size; nonzero when there is nothing of that object.
LURT_EXPORT uint32_t ComLU_LU0Dump(void *tca, const char *name1, const char *name2, void *buffer,
                                   uint32_t size, uint32_t *length, void **address);
