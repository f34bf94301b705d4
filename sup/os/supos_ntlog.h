// Catalogue messages of client and utility processes in the system event log, in the one-line form of the
// region's console (id, date, time, region, text), optionally echoed to standard error.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

#define SUPOS_NTLOG_BUFFER 16384

// Formats message id (with probe and the printf inserts) for the end user, takes the region name from the
// second "."-separated token of source (none: blanks), and records the line: event type and id by its
// severity letter (I 0x400015B5, W 0x800015B4, else 0xC00015B3). echo nonzero also writes it to standard
// error. Nothing is recorded or written when the catalogue cannot be used at all.
KOVA_EXPORT void SupOS_NTLog(const char *source, int32_t echo, uint32_t id, uint32_t probe, ...);
// Builds the line in output: message up to its first ':', a blank, the local short date, " hh:mm:ss", the
// region in 8 columns, five blanks, then the message from its ':' on, cut to leave 2 bytes of *size. *size:
// the capacity on entry (at least 64), the length before the text on return. Returns the line's length; the
// line is always terminated.
KOVA_EXPORT uint32_t SupOS_NTFormatMessage(const char *region, const char *message, uint32_t length,
                                           char *output, uint32_t *size);
