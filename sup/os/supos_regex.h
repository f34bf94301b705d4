// Pattern matching in the shape of the POSIX regcomp/regexec calls, for the yes and no expressions of the
// locale. A compiled pattern is only its text: the matcher reads the pattern as it matches, character by
// character in the current locale's multibyte encoding, and every match is anchored at the subject's start.
//
// Syntax: "^" first (no effect; anywhere else the match fails), "$" (end of subject), "." (any character),
// "[...]" and "[^...]" (one character listed / not listed), "\c" (c itself), "(...)" (a group, no capture),
// "?" and "*" after ".", a class or a plain character ("?" also after a group). Every other character stands
// for itself. A pattern that an extended regular expression would read differently is refused rather than
// matched with another meaning: "|", "+" and "{" outside a class, ranges and "[:" "[." "[=" inside one, a
// class whose first member would be "]", "*" or "?" after anything but the elements above, and unbalanced
// groups or an unclosed class.
#pragma once

#include "base/kovabase.h"

#include <cstddef>
#include <cstdint>

// A pattern holds at most this many bytes with its terminator.
#define SUPOS_REGEX_SIZE 80

// The compiled pattern: its text, zero-terminated. A failed compile leaves no terminator in it, so every
// match against it is refused.
typedef struct SupOS_Regex {
    char Pattern[SUPOS_REGEX_SIZE];
} SupOS_Regex;
KOVA_LAYOUT_SIZE(SupOS_Regex, 80);

// Results of SupOS_Regcomp and SupOS_Regexec.
enum : int32_t {
    SUPOS_REGEX_MATCH = 0,   // compiled / the subject matches
    SUPOS_REGEX_NOMATCH = 1, // the subject does not match
    SUPOS_REGEX_BADPAT = 2,  // the pattern breaks the syntax above, or the record holds no compiled pattern
    SUPOS_REGEX_ESIZE = 3,   // the pattern has SUPOS_REGEX_SIZE bytes or more
    SUPOS_REGEX_EINVAL = 4,  // a null record, pattern or subject
};

// The compile flag the yes/no check passes; no flag changes what is compiled.
#define SUPOS_REGEX_NOSUB 8

// Checks pattern against the syntax in the current locale and copies it into compiled. Returns
// SUPOS_REGEX_MATCH (0), or SUPOS_REGEX_BADPAT, SUPOS_REGEX_ESIZE or SUPOS_REGEX_EINVAL with compiled (when
// given) left refusing every match.
KOVA_EXPORT int32_t SupOS_Regcomp(SupOS_Regex *compiled, const char *pattern, int32_t flags);

// Matches subject from its first character: SUPOS_REGEX_MATCH (0) or SUPOS_REGEX_NOMATCH (1); what follows
// the matched part does not count. SUPOS_REGEX_BADPAT for a record without a compiled pattern,
// SUPOS_REGEX_EINVAL for a null record or subject. count, matches and flags are ignored: no positions are
// reported.
KOVA_EXPORT int32_t SupOS_Regexec(const SupOS_Regex *compiled, const char *subject, size_t count,
                                  void *matches, int32_t flags);

// There are no error texts: stores the empty string when buffer has room for it. Returns 1, the size of
// that text with its terminator.
KOVA_EXPORT size_t SupOS_Regerror(int32_t code, const SupOS_Regex *compiled, char *buffer, size_t size);

// A compiled pattern owns nothing: does nothing.
KOVA_EXPORT void SupOS_Regfree(SupOS_Regex *compiled);
