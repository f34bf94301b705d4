// Multibyte-safe text helpers: bounded copy and append that cut only between characters, a white-space test
// for one character and in-place trimming. They read characters in the encoding of the process's current
// locale (LC_CTYPE), which another thread may change under them. A byte that begins no character of the
// encoding counts as a character of one byte that is not white space, so bad text is kept, never cut short.
#pragma once

#include "base/kovabase.h"

#include <cstddef>
#include <cstdint>

// strncpy that never leaves part of a character at the end: when source has length bytes or more, a
// character that the limit would cut is dropped whole and a terminator written in its place. When the
// characters end exactly at the limit, destination holds length bytes and no terminator, as with strncpy.
// destination holds at least length bytes. A null destination or source, or a length of 0, does nothing.
// Returns destination.
KOVA_EXPORT char *SupPR_MBCSstrncpy(char *destination, const char *source, size_t length);

// strncat that never leaves part of a character at the end: at most length bytes of source are appended,
// less a character the limit would cut; text is terminated. text has room for strlen(text) + length + 1
// bytes. A null text or source, or a length of 0, does nothing. Returns text.
KOVA_EXPORT char *SupPR_MBCSstrncat(char *text, const char *source, size_t length);

// 1 when the character starting at character (at most 4 bytes, read no further than its terminator) is white
// space in the current locale, else 0 (also for null, the terminator and a byte that begins no character).
KOVA_EXPORT int32_t SupPR_IsMBSpace(const char *character);

// Removes the leading white space of text in place, and the trailing white space too when trailing is
// non-zero. A null text is left alone.
KOVA_EXPORT void SupPR_TrimSpaces(char *text, int32_t trailing);
// Leading and trailing white space.
KOVA_EXPORT void SupPR_Trim(char *text);
// Leading white space only.
KOVA_EXPORT void SupPR_TrimLeadingSpace(char *text);
