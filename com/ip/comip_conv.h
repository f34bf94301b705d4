// The region-side TCP/IP conversation provider: the verbs the conversation layer dispatches to for a
// handle whose provider is TCP/IP. ConvId is the 32-bit region address of the provider's conversation block.
#pragma once

#include "base/kovabase.h"
#include "com/ip/comip_session.h"

#include <cstdint>

// The common state (one COMDL_STATE_* bit) of the conversation into *State: 0 or a common sub-code.
KOVA_EXPORT uint32_t ComIP_ExtractState(uint32_t ConvId, uint32_t *State);
// Ends the conversation and frees its block: 0 or a common sub-code.
KOVA_EXPORT uint32_t ComIP_DestroyConvId(uint32_t ConvId);
