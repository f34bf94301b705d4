// Reentrant string and time calls: the tokenizer and the ctime text.
#pragma once

#include "base/kovabase.h"

#include <cstdint>
#include <ctime>

// Reentrant tokenizer: starts at text, or at *save when text is NULL; skips leading delimiters; returns the
// token, its end replaced by NUL, and leaves *save after it (NULL at the end of the text). NULL when no token
// is left, or for null delimiters or save.
KOVA_EXPORT char *SupOS_strtok_r(char *text, const char *delimiters, char **save);
// Copies the ctime text of *time (26 bytes with its newline and NUL) into buffer, cut to length - 1
// characters and always terminated. Returns 0, or -1 for bad arguments or a time ctime cannot show.
KOVA_EXPORT int32_t SupOS_ctime_r(const time_t *time, char *buffer, int32_t length);
