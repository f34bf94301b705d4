// The executive's control verbs on a conversation: the right to send asked for, a confirmation answered, an
// error reported, the partner asked to prepare for syncpoint.
#pragma once

#include "platform/wexa/wexa.h"

WEXA_EXPORT uint32_t wexa_RequestToSend(uint32_t conversation);
WEXA_EXPORT uint32_t wexa_Confirmed(uint32_t conversation);
// The log data is not sent by this executive; *requestToSend is set when the partner asked for the turn.
WEXA_EXPORT uint32_t wexa_SendError(uint32_t conversation, uint32_t logLength, const void *logData,
                                    uint32_t options, uint32_t *requestToSend);
WEXA_EXPORT uint32_t wexa_PrepareForSyncpoint(uint32_t conversation);
