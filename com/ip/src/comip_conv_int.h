// The send and receive primitives of one TCP/IP conversation: the pending message as a header buffer and
// record buffers handed to the listener together, and the reading of headers, FM headers and GDS records out
// of the listener's transport buffers. Only the provider's verbs call them, on the process's owner thread.
#pragma once

#include "com/ip/comip_conv.h"

#include <cstdint>

struct ComDL_Attributes_t;

namespace comip {

enum : uint32_t { COMPONENT_CONV = 44 };

void sendInit(ComIP_ConvId_t *c);
void sendTerm(ComIP_ConvId_t *c);
void recvInit(ComIP_ConvId_t *c);
void recvTerm(ComIP_ConvId_t *c);
// The block's initial values, buffers released first when Release.
void initConvId(ComIP_ConvId_t *c, bool release);

// A message's header into the header slot, its buffer with room bytes more for a first record.
uint32_t sendTxHeader(ComIP_ConvId_t *c, uint32_t room = 0);
// The attach of the block's TPN with the security of Attrs and the PIP variables; pending until a flush.
uint32_t sendFMH5(ComIP_ConvId_t *c, const ComDL_Attributes_t *Attrs, uint32_t PipCount,
                  const ComIP_PipArg *PipList);
uint32_t sendGDS(ComIP_ConvId_t *c, uint32_t DataLength, const void *Data, uint32_t Kind);
// An error (Sense in host order), which ends the conversation on the wire.
uint32_t sendFMH7(ComIP_ConvId_t *c, uint32_t Sense);
uint32_t sendCDI(ComIP_ConvId_t *c);
// The last message; a normal end (keep) lets the partner's listener keep a session it opened for the next
// attach, an error's does not.
uint32_t sendDeallocate(ComIP_ConvId_t *c, bool keep);
// What the conversation holds, as one message; lastFlags go with its last buffer when it ends the bracket.
uint32_t sendFlush(ComIP_ConvId_t *c, uint16_t lastFlags = 0);

// The next header (*HasFMH 1 when an FM header follows, else 2).
uint32_t recvRxHeader(ComIP_ConvId_t *c, uint32_t Flags, uint32_t *HasFMH);
// Length bytes of the current message into Dest; with COMIP_RECEIVE_NOWAIT, COMIP_DATA_INCOMPLETE when the
// listener has no more yet (nothing delivered, nothing lost).
uint32_t recvBytes(ComIP_ConvId_t *c, void *Dest, uint32_t Flags, uint32_t Length);
// One FM header: an attach fills the block (and the process's PIP table); an error gives its sense's code.
uint32_t recvFMH(ComIP_ConvId_t *c, uint32_t *PipCount, ComIP_PipItem **PipList);
// Record data into Dest (*Length: room on entry, bytes delivered on return); *More 2 while the message has
// bytes left, 0 at its end; COMIP_DATA_INCOMPLETE while the record is not all delivered.
uint32_t recvGDS(ComIP_ConvId_t *c, void *Dest, uint32_t Flags, uint32_t *Length, uint32_t *Kind,
                 uint32_t *More, uint32_t *CD, uint32_t *CEB);

} // namespace comip
