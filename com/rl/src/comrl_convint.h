// The conversation provider's own steps: the send slots of a conversation block and the flush to the client.
#pragma once

#include "com/rl/comrl_conv.h"

#include <cstdint>

struct ComRL_CCB_t;
struct TCA;

namespace comrl {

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
// Calls the client's converse server with one message: 0, the code of its refusal, or the connection's
// failure.
uint32_t sendRPC(ComRL_ConvId_t *c, uint32_t length, uint8_t *data);

} // namespace comrl
