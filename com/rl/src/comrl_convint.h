// The conversation provider's own steps: the send slots of a conversation block and the flush to the client.
#pragma once

#include "com/rl/comrl_conv.h"
#include "com/rl/comrl_ifs.h"

#include <cstdint>

struct ComRL_CCB_t;
struct TCA;

namespace comrl {

// The block of a verb's argument when the caller is the process's conversation thread and made it, else
// null.
ComRL_ConvId_t *blockOf(uint32_t id);

// Links c into its client's list at the place of its session id (linkAt takes the client's mutex,
// linkInOrder expects it held).
void linkAt(ComRL_CCB_t *ccb, ComRL_ConvId_t *c);
void linkInOrder(ComRL_CCB_t *ccb, ComRL_ConvId_t *c);
// Takes c off its client's list (under the client's mutex).
void unlinkSession(ComRL_CCB_t *ccb, ComRL_ConvId_t *c);
// The clean-up after another process's end: its start data of the listeners and its conversations.
uint32_t cleanUpDeadServer(TCA *tca);

// Empties the slots; frees what they hold first (a failed free abends the task).
void sendInit(ComRL_ConvId_t *c);
void sendTerm(ComRL_ConvId_t *c);
// Starts a message in slot 0 (156 bytes, the header's 28 used).
uint32_t sendTxHeader(ComRL_ConvId_t *c);
// Appends the block's attach (password: the clear form, cleared again after use), one GDS record (kind 1
// application data, else the other kind), or an FMH-7 with EB (nothing when the attach was never sent).
uint32_t sendFMH5(ComRL_ConvId_t *c, const char *password);
uint32_t sendGDS(ComRL_ConvId_t *c, uint32_t length, const void *data, uint32_t kind);
uint32_t sendFMH7(ComRL_ConvId_t *c, uint32_t sense);
// Sets EB and flushes; flushes a message with CD or EB (else COMDL_VERB_NOT_SUPPORTED, the data kept).
uint32_t sendDeallocate(ComRL_ConvId_t *c);
uint32_t sendFlush(ComRL_ConvId_t *c);
// Starts a header when none is buffered, sets CD and flushes.
uint32_t sendCDI(ComRL_ConvId_t *c);
// Calls the client's converse server with one message: 0, the code of its refusal, or the connection's
// failure. An answer in the call's output is delivered to c.
uint32_t sendRPC(ComRL_ConvId_t *c, uint32_t length, uint8_t *data, bool answerExpected);

// The receive side: the reset of its fields, the free of what it holds, and one data record into buffer
// (mode 4: a test that data is there, nothing consumed). RecordSeen says whether the message held a record.
void recvInit(ComRL_ConvId_t *c);
void recvTerm(ComRL_ConvId_t *c);
struct Received {
    uint32_t length, kind, more, cd, eb;
    bool recordSeen;
};
uint32_t recvGDS(ComRL_ConvId_t *c, uint8_t *buffer, uint32_t room, uint32_t mode, Received *out);
// Reads the attach of a message being received: 0 and its PIP items, a received FMH-7's sense, or
// COMDL_PROVIDER_FAILED after an FMH-7 told the client what was wrong.
uint32_t recvFMH(ComRL_ConvId_t *c, uint32_t *pipCount, void **pipData);
#define COMRL_TRUNCATED 0x16200000u

// Hands a whole message (region storage) to c: under its BufMutex, woken receiver. False when one is
// still undelivered (nothing changed).
bool deliver(ComRL_ConvId_t *c, uint8_t *message, uint32_t length);
// Posts code to c and wakes its receiver.
void post(ComRL_ConvId_t *c, uint32_t code);

// The reply block a converse call waits on (region storage): made, handed a message (region storage, or
// none), waited on (the answer copied into the runtime's storage for the call's output), freed.
ComRL_ReplyBlock_t *newReplyBlock();
void handOver(ComRL_ReplyBlock_t *r, uint8_t *message, uint32_t length);
uint32_t awaitReply(ComRL_ReplyBlock_t *r, kovaRpcC_Buffer_t *reply);
void freeReplyBlock(ComRL_ReplyBlock_t *r);
// The converse call of a client into this application server's own converse server.
uint32_t serverConverse(rpc_binding_handle_t binding, const uint8_t *data, uint32_t length,
                        kovaRpcC_Buffer_t *reply);
// This process's own converse server's listening, started once by the first message with CD, and stopped
// at the process's end.
void startOwnServer();
void stopOwnServer();
// Appends the PIP list of count items (ComSU_PIPItem) after the attach.
uint32_t sendPIP(ComRL_ConvId_t *c, uint32_t count, const void *items);
// The uid a call proved, or 0xFFFFFFFF.
uint32_t callerUid(rpc_binding_handle_t binding);

} // namespace comrl
