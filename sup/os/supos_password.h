// The no-echo read of a password line from the process's terminal.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Reads one line without echo from the process's terminal (standard input when it has none) into buffer,
// which is cleared first; the line ends at a carriage return or a line feed. Returns buffer holding the line
// when fewer than size characters were read (so at most size - 2 characters are accepted), otherwise NULL
// with buffer cleared; also NULL at end of input before the line ended, or for a null buffer or size below 1.
// The terminal's settings are restored before the return. flags is not used.
KOVA_EXPORT char *SupOS_ReadPassword(char *buffer, int32_t size, int32_t flags);
