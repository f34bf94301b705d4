// Reentrant string and time calls: the tokenizer and the ctime text; the bounded copy of a text field.
#pragma once

#include "base/kovabase.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

// Reentrant tokenizer: starts at text, or at *save when text is NULL; skips leading delimiters; returns the
// token, its end replaced by NUL, and leaves *save after it (NULL at the end of the text). NULL when no token
// is left, or for null delimiters or save.
KOVA_EXPORT char *SupOS_strtok_r(char *text, const char *delimiters, char **save);
// Copies the ctime text of *time (26 bytes with its newline and NUL) into buffer, cut to length - 1
// characters and always terminated. Returns 0, or -1 for bad arguments or a time ctime cannot show.
KOVA_EXPORT int32_t SupOS_ctime_r(const time_t *time, char *buffer, int32_t length);
// Copies at most size - 1 characters of from and a terminator into to (size at least 1): a formatted "%.*s"
// copy without the formatter, for the short ids copied at every task start and call.
inline void SupOS_CopyText(char *to, size_t size, const char *from) {
    if (size <= 16) {
        // Names and ids: a byte loop in place costs less than the calls of strnlen and memcpy.
        size_t n = 0;
        for (; n + 1 < size && from[n] != '\0'; ++n)
            to[n] = from[n];
        to[n] = '\0';
        return;
    }
    const size_t n = strnlen(from, size - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}
