// Routing's component number, storage owner and shared helpers (component 28), for its own sources.
#pragma once

#include "base/regionptr.h"

#include <cstdint>

struct RegTE_IEntry;

namespace comtr {

constexpr int32_t COMPONENT = 28;
// Task storage of routing's own.
constexpr uint32_t STORAGE_OWNER = 28;

// The EBCDIC field of max bytes up to its first blank or NUL as text into out (max + 1 bytes), with the
// process's converter: false when it does not convert (out then empty).
bool textOfEbcdic(const uint8_t *field, uint16_t max, char *out);
// Frees a block of task storage (none: nothing); a failure abends the task (A57A).
void release(void *block);
// Takes the commit or backout a received flow's flags ask for: true when the task must end because its
// unit of work was aborted meanwhile.
bool syncpointAborted(uint32_t flags);
// Sets up the routing fields of a terminal before its first routed message (once).
void setUpRoutingFields(RegTE_IEntry *term);
// One routed message sent on the conversation of handle through its provider: 0, or a common conversation
// code with *sub the provider's.
uint32_t sendMessage(uint32_t handle, const void *data, uint32_t length, uint32_t *sub);
// The same sent with the turn, the partner's first indication awaited (no data taken): *control the
// provider's control indicator (6 or 8: the partner gave the turn straight back).
uint32_t converseMessage(uint32_t handle, const void *data, uint32_t length, uint32_t *sub,
                         uint32_t *control);
// The relay's send of message (Length bytes of task storage, released here) with the turn: 0 with
// *pendingTurn, or ComTR_TORErrorHandling's result for the failed send.
uint32_t sendWithTurn(uint32_t handle, uint8_t *message, uint32_t length, const char *sysId,
                      const char *tranId, uint32_t *pendingTurn);
// Adds length to the bytes a monitored task sent on intersystem conversations.
void countSent(uint32_t length);
// Receives what a partner in send state still sends (dropped), at most twice: true when the turn came.
bool turnCame(uint32_t handle);
// A stale surrogate (remotely installed and marked for renewal) that holds netName under an id other than
// TermId is deleted.
void freeNetName(const char *netName, const char *TermId);
// Counts item kind (and alsoKind, 0 none) on SysId's connection and in the region's intersystem section.
void countOnConnection(const char *sysId, uint32_t kind, uint32_t alsoKind);
// The stored entry of termId signed off.
void signOffStored(const char *termId);
// The terminal entry a use control holds (null for none).
RegTE_IEntry *terminalOf(const RegionAddr &use);

} // namespace comtr
