// Pattern matching: compile checks a pattern and keeps its text; match interprets that text against a
// subject, both read as characters of the current locale. The matcher backtracks only into the most recent
// ".*": it gives back one character at a time until the rest of the pattern fits, and has no other memory
// of choices it made (a "*" on anything else takes as many as it can and never gives them back).
#include "sup/os/supos_regex.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/os/src/supos_mbchar.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr size_t kNone = size_t(-1);

// A class "[...]" or "[^...]" read as the matcher reads it: the members run to the next "]".
struct Class {
    size_t first; // index of the first member
    size_t end;   // index of the closing "]", kNone when there is none
    bool negated;
};

Class readClass(const uint32_t *p, size_t n, size_t open) {
    Class c{open + 1, kNone, false};
    if (c.first < n && p[c.first] == '^') {
        c.negated = true;
        ++c.first;
    }
    for (size_t i = c.first; i < n; ++i)
        if (p[i] == ']') {
            c.end = i;
            break;
        }
    return c;
}

// A class that an extended regular expression reads as the matcher does: at least one member (there "]"
// first would be a member), no "[:", "[." or "[=" and no range ("-" only first or last).
bool plainClass(const uint32_t *p, const Class &c) {
    if (c.end == kNone || c.end == c.first) return false;
    for (size_t i = c.first; i < c.end; ++i) {
        if (p[i] == '[' && i + 1 < c.end && (p[i + 1] == ':' || p[i + 1] == '.' || p[i + 1] == '='))
            return false;
        if (p[i] == '-' && i != c.first && i + 1 != c.end) return false;
    }
    return true;
}

// Checks the decoded pattern against the syntax of supos_regex.h.
bool validPattern(const uint32_t *p, size_t n) {
    enum { Start, Element, Group, Other } prev = Start; // what a quantifier would follow
    int depth = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t c = p[i];
        switch (c) {
        case '\\':
            if (++i == n) return false; // nothing left to escape
            prev = Other;               // no quantifier applies to an escaped character
            break;
        case '[': {
            const Class cls = readClass(p, n, i);
            if (!plainClass(p, cls)) return false;
            i = cls.end;
            prev = Element;
            break;
        }
        case '(':
            ++depth;
            prev = Other;
            break;
        case ')':
            if (--depth < 0) return false;
            prev = Group;
            break;
        case '*':
            if (prev != Element) return false;
            prev = Other;
            break;
        case '?':
            if (prev != Element && prev != Group) return false;
            prev = Other;
            break;
        case '|':
        case '+':
        case '{':
            return false; // alternation and counted repetition mean something else to an ERE
        case '^':
        case '$':
            prev = Other;
            break;
        default:
            prev = Element;
            break;
        }
    }
    return depth == 0;
}

// Index of the ")" that closes the group the matcher is in, searching from index from; kNone when missing.
size_t groupEnd(const uint32_t *p, size_t n, size_t from) {
    int level = 0;
    for (size_t i = from; i < n; ++i) {
        if (p[i] == '\\') {
            ++i;
        } else if (p[i] == '[') {
            const Class cls = readClass(p, n, i);
            if (cls.end == kNone) return kNone;
            i = cls.end;
        } else if (p[i] == '(') {
            ++level;
        } else if (p[i] == ')') {
            if (level-- == 0) return i;
        }
    }
    return kNone;
}

// The matcher over decoded pattern p (n characters) and subject s (m characters).
int32_t match(const uint32_t *p, size_t n, const uint32_t *s, size_t m) {
    size_t pi = 0, si = 0;
    bool escaped = false;
    int depth = 0;
    size_t groupStart = 0; // subject index where the last group began
    // The most recent ".*": pattern index after it, subject index after its first character, the last
    // subject index the rest of the pattern was tried from (first > lastTried: nothing left to give back),
    // and the group depth there.
    struct {
        bool valid = false;
        size_t after = 0, first = 0, lastTried = 0;
        int depth = 0;
    } star;
    bool inStar = false; // the ".*" being repeated now has started the record

    for (;;) {
        if (pi >= n) return SUPOS_REGEX_MATCH; // the rest of the subject does not count
        const size_t elemP = pi, elemS = si;
        const uint32_t c = p[pi];
        bool ok = false;
        if (escaped) {
            escaped = false;
            ok = si < m && s[si] == c;
            if (ok) ++si;
            ++pi;
            if (ok) continue;
            // a mismatch falls through to the failure handling below, like any other element's
        } else {
            switch (c) {
            case '\\':
                escaped = true;
                ++pi;
                continue;
            case '^':
                if (pi != 0) return SUPOS_REGEX_NOMATCH;
                ++pi;
                continue;
            case '(':
                ++depth;
                groupStart = si;
                ++pi;
                continue;
            case ')':
                if (depth > 0) --depth;
                ++pi;
                if (pi < n && p[pi] == '?') ++pi; // the group matched: its "?" is passed over
                continue;
            case '$':
                ok = si >= m;
                ++pi;
                break;
            case '.':
                ok = si < m;
                if (ok) ++si;
                ++pi;
                break;
            case '[': {
                const Class cls = readClass(p, n, pi);
                if (cls.end == kNone) return SUPOS_REGEX_NOMATCH;
                if (si < m) {
                    bool listed = false;
                    for (size_t k = cls.first; k < cls.end && !listed; ++k)
                        listed = p[k] == s[si];
                    ok = listed != cls.negated;
                    if (ok) ++si;
                }
                pi = cls.end + 1;
                break;
            }
            default:
                ok = si < m && s[si] == c;
                if (ok) ++si;
                ++pi;
                break;
            }

            const uint32_t next = pi < n ? p[pi] : 0;
            if (next == '?') {
                ++pi;
                if (!ok) si = elemS;
                continue;
            }
            if (next == '*') {
                if (ok && si == elemS) { // only "$" matches nothing; a compiled pattern never repeats it
                    ++pi;
                    continue;
                }
                if (ok) {
                    if (c == '.' && !inStar) {
                        star.valid = true;
                        star.after = pi + 1;
                        star.first = si;
                        star.depth = depth;
                        inStar = true;
                    }
                    pi = elemP; // again, as often as it matches
                    continue;
                }
                if (c == '.') {
                    if (!inStar) { // it matched no character: nothing to give back
                        star.valid = true;
                        star.first = si + 1;
                        star.depth = depth;
                    }
                    star.after = pi + 1;
                    star.lastTried = si;
                    inStar = false;
                }
                ++pi;
                si = elemS;
                continue;
            }
            if (ok) continue;
        }

        // The element failed.
        if (depth > 0) {
            const size_t close = groupEnd(p, n, pi);
            if (close == kNone) return SUPOS_REGEX_NOMATCH;
            pi = close + 1;
            --depth;
            if (pi < n && (p[pi] == '*' || p[pi] == '?')) { // the group counts as matched zero times
                si = groupStart;
                ++pi;
                continue;
            }
        }
        if (star.valid && star.first <= star.lastTried) {
            si = --star.lastTried;
            pi = star.after;
            depth = star.depth;
            continue;
        }
        return SUPOS_REGEX_NOMATCH;
    }
}

// Marks a record as holding no compiled pattern: no terminator anywhere in it.
void refuse(SupOS_Regex *compiled) {
    if (compiled != nullptr) std::memset(compiled->Pattern, 0xFF, sizeof compiled->Pattern);
}

} // namespace

KOVA_EXPORT int32_t SupOS_Regcomp(SupOS_Regex *compiled, const char *pattern, int32_t flags) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %s, %d)", static_cast<void *>(compiled), pattern ? pattern : "(null)",
                flags);
    int32_t rc = SUPOS_REGEX_MATCH;
    const size_t length = pattern != nullptr ? std::strlen(pattern) : 0;
    if (compiled == nullptr || pattern == nullptr) {
        rc = SUPOS_REGEX_EINVAL;
    } else if (length >= SUPOS_REGEX_SIZE) {
        rc = SUPOS_REGEX_ESIZE;
    } else {
        uint32_t chars[SUPOS_REGEX_SIZE];
        if (!validPattern(chars, supos_mb::decode(pattern, length, chars))) rc = SUPOS_REGEX_BADPAT;
    }
    if (rc == SUPOS_REGEX_MATCH)
        std::memcpy(compiled->Pattern, pattern, length + 1);
    else
        refuse(compiled);
    INFTR_EXIT_VALUE(rc, 0);
    return rc;
}

KOVA_EXPORT int32_t SupOS_Regexec(const SupOS_Regex *compiled, const char *subject, size_t count,
                                  void *matches, int32_t flags) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %s, %zu, %p, %d)", static_cast<const void *>(compiled),
                subject ? subject : "(null)", count, matches, flags);
    int32_t rc = SUPOS_REGEX_EINVAL;
    const void *end =
        compiled != nullptr ? std::memchr(compiled->Pattern, 0, sizeof compiled->Pattern) : nullptr;
    if (compiled != nullptr && end == nullptr) rc = SUPOS_REGEX_BADPAT;
    if (end != nullptr && subject != nullptr) {
        const size_t patternLength = static_cast<const char *>(end) - compiled->Pattern;
        uint32_t pattern[SUPOS_REGEX_SIZE];
        const size_t n = supos_mb::decode(compiled->Pattern, patternLength, pattern);

        // Answers are short: decode into the stack unless the subject is long.
        const size_t subjectLength = std::strlen(subject);
        uint32_t local[256];
        std::unique_ptr<uint32_t[]> heap;
        uint32_t *chars = local;
        if (subjectLength > sizeof local / sizeof local[0]) {
            heap.reset(new (std::nothrow) uint32_t[subjectLength]);
            chars = heap.get();
        }
        if (chars == nullptr) {
            SupER_ServiceLog("SupOS_Regexec: no storage to match a subject of %zu bytes\n", subjectLength);
            rc = SUPOS_REGEX_NOMATCH;
        } else {
            rc = match(pattern, n, chars, supos_mb::decode(subject, subjectLength, chars));
        }
    }
    INFTR_EXIT_VALUE(rc, 0);
    return rc;
}

KOVA_EXPORT size_t SupOS_Regerror(int32_t code, const SupOS_Regex *compiled, char *buffer, size_t size) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d, %p, %p, %zu)", code, static_cast<const void *>(compiled),
                static_cast<void *>(buffer), size);
    if (buffer != nullptr && size > 0) buffer[0] = 0;
    const size_t needed = 1;
    INFTR_EXIT_VALUE(needed, 0);
    return needed;
}

KOVA_EXPORT void SupOS_Regfree(SupOS_Regex *compiled) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", static_cast<void *>(compiled));
    INFTR_RETURN_VOID();
}
