// Transient data: the queues of the region (CSMT, CSZL, ...). What other modules call so far is the one
// write that message logging uses, which never logs itself so that a logged message cannot recurse into it.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Transient data's result when a queue cannot take the line.
#define DAMTD_QUEUE_NOT_AVAILABLE 0x0B400006u

// Writes the zero-terminated line to the transient-data queue named by the first four characters of queue
// ("CSMT" or "CSZL"). Returns 0 when written, else a transient-data code (DAMTD_QUEUE_NOT_AVAILABLE among
// others). Never calls SupER_Log.
KOVA_EXPORT uint32_t DamTD_ErrorSafeWrite(const char *queue, const char *line);
