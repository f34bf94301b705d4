// The region's records of its RPC clients: the client control block in the section's client tree, keyed by
// the client's token, and the region's calls that find clients, count their uses and ask whether they are
// still there.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "com/su/comsu_xp.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct ComRL_ConvId_t;

struct ComRL_CCB_t {
    ComSU_TreeNode_t TreeNode; // key: Token
    char Eyecatcher[8];        // "QMV41CCB"; blanks once freed
    uint8_t Token[16];
    char ClientBinding[128]; // the client's own converse server, as its install sent it
    char CallerBinding[128]; // the caller of its latest accepted call, as the runtime names it
    char ConnectionName[5];  // empty while not installed
    uint8_t Reserved_305[3];
    SupPR_Mutex ClientMutex; // noncrucial; its conversations and their posted errors
    SUPPR_MUTEX_SIGNATURE(ClientMutex, "QMV4103M");
    uint16_t Users;
    uint8_t Reserved_370[2];
    RegionPtr<ComRL_ConvId_t> ConvHead; // by ascending session id
    RegionPtr<ComRL_ConvId_t> ConvTail;
    uint32_t ActivityStamp; // seconds of the latest accepted call; the binding caches' currency
    uint32_t LastUsed;      // seconds; governs the idle pings
    uint32_t Closed;
    uint32_t UninstallScheduled;
    uint32_t InstallerUid; // the identity that installed it: only it may use the token
    uint8_t Reserved_400[264];
};
KOVA_LAYOUT_SIZE(ComRL_CCB_t, 664);
KOVA_LAYOUT_AT(ComRL_CCB_t, Token, 28);
KOVA_LAYOUT_AT(ComRL_CCB_t, ClientBinding, 44);
KOVA_LAYOUT_AT(ComRL_CCB_t, ConnectionName, 300);
KOVA_LAYOUT_AT(ComRL_CCB_t, ClientMutex, 308);
KOVA_LAYOUT_AT(ComRL_CCB_t, Users, 368);
KOVA_LAYOUT_AT(ComRL_CCB_t, ActivityStamp, 380);
KOVA_LAYOUT_AT(ComRL_CCB_t, LastUsed, 384);
KOVA_LAYOUT_AT(ComRL_CCB_t, UninstallScheduled, 392);
#define COMRL_CCB_TAG "QMV41CCB"
#define COMRL_COMPONENT 41u
// The most uses a block takes: one more would wrap the count.
#define COMRL_CCB_USERS_MAX 0xFFFFu

// Seconds since 1970 as the blocks keep them.
KOVA_EXPORT uint32_t ComRL_Now(void);
// A new client's block with one use (the request that brought it), keyed by token, linked into the tree;
// with the tree mutex held. Null when there is no storage or the token is taken.
KOVA_EXPORT ComRL_CCB_t *ComRL_CreateCCB(const uint8_t *token, const char *clientBinding, uint32_t uid);
// The block of token, with the tree mutex held; null when none.
KOVA_EXPORT ComRL_CCB_t *ComRL_FindCCB(const uint8_t *token);
// One use more (false, nothing changed, at COMRL_CCB_USERS_MAX), one less: at 0 the block leaves the tree
// and is freed. Both with the tree mutex held.
KOVA_EXPORT bool ComRL_UseCCB(ComRL_CCB_t *ccb);
KOVA_EXPORT void ComRL_DropCCB(ComRL_CCB_t *ccb);
// ComRL_DropCCB, taking the tree mutex.
KOVA_EXPORT void ComRL_ReleaseCCB(ComRL_CCB_t *ccb);
// The tree mutex of the section.
KOVA_EXPORT SupPR_Mutex *ComRL_ClientMutex(void);

// Calls a client's converse server with a bare header (RPC flags COMRL_TX_PING or COMRL_TX_CLOSE, at
// time-out level level): the call's result, COMRL_CONV_FAILED when it got no answer, 0 when no binding could
// be made of binding (a client that cannot be addressed counts as there).
KOVA_EXPORT uint32_t ComRL_CallClient(const char *binding, const uint8_t *token, uint16_t sessionId,
                                      uint8_t flags, uint32_t level, const char *function);
// The same with a whole message of length bytes (its first 28 the header).
KOVA_EXPORT uint32_t ComRL_CallClientWith(const char *binding, const uint8_t *message, uint32_t length,
                                          uint32_t level, const char *function);
// Pings one client: 1 when it answered, 0 when it did not or may not be pinged (not installed, closed, its
// uninstall scheduled). A silent one is pinged again by the next periodic run; with session id 0 every one
// of its conversations gets the connection's failure posted.
KOVA_EXPORT int32_t ComRL_CheckClient(ComRL_CCB_t *ccb, uint16_t sessionId);
// ComRL_CheckClient of the client of token, found under the tree mutex and pinged outside it while a use
// holds the block; 0 when there is no such client.
KOVA_EXPORT int32_t ComRL_PingClientWithId(const uint8_t *token);
// Uninstalls the client of connection connectionName (run in a task): its block released, its terminals given
// back through CTIN, the install exit told and the definition deleted (retried 5 s apart, 12 times, while in
// use). 1 when the connection is gone at the end, 0 when it stays; another uninstall at work is waited for.
KOVA_EXPORT int32_t ComRL_UninstallClient(const char *connectionName);
// The uninstall message of a client for CCIN into buffer: *length the room on entry, the message's length on
// return. A name that does not fit abends the task.
KOVA_EXPORT void ComRL_BuildUninstallMsg(uint8_t *buffer, uint32_t *length, const char *name,
                                         const uint8_t *token);
// Every conversation of ccb gets code posted (under the client's mutex).
KOVA_EXPORT void ComRL_PostToConversations(ComRL_CCB_t *ccb, uint32_t code, const ComRL_ConvId_t *except);
