// Answers that depend on the current locale: whether an answer means yes or no, where a text stops being
// valid multibyte text, and the text of a system error number. The yes and no expressions are the locale's
// own (nl_langinfo), read by the region's small pattern matcher, which refuses the expressions it cannot read
// as glibc means them rather than answer wrongly.
#include "sup/os/supos_locale.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/os/src/supos_mbchar.h"
#include "sup/os/supos_regex.h"

#include <cstring>
#include <langinfo.h>

namespace {

// strerror_r is the GNU form (returns the text, maybe not in the buffer) when _GNU_SOURCE is defined, as g++
// does, and the XSI form (returns 0 with the text in the buffer) otherwise: accept either.
[[maybe_unused]] const char *systemText(const char *text, const char *) {
    return text;
}
[[maybe_unused]] const char *systemText(int rc, const char *buffer) {
    return rc == 0 ? buffer : nullptr;
}

// 1 when answer matches the expression, 0 when not, -1 when the expression is empty or does not compile.
int32_t matches(const char *expression, const char *answer) {
    if (expression == nullptr || expression[0] == 0) return -1;
    SupOS_Regex compiled;
    if (SupOS_Regcomp(&compiled, expression, SUPOS_REGEX_NOSUB) != SUPOS_REGEX_MATCH) return -1;
    const int32_t rc = SupOS_Regexec(&compiled, answer, 0, nullptr, 0);
    SupOS_Regfree(&compiled);
    return rc == SUPOS_REGEX_MATCH ? 1 : 0;
}

// The body of SupOS_GetErrorString, under the name its trace records have always carried.
int32_t SupOS_GetErroString(int32_t error, char *buffer, size_t size) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d, %p, %zu)", error, static_cast<void *>(buffer), size);
    int32_t rc = -1;
    if (buffer != nullptr && size > 0) {
        char local[256];
        if (const char *text = systemText(strerror_r(error, local, sizeof local), local)) {
            const size_t length = std::strlen(text);
            const size_t copied = length < size ? length : size - 1;
            std::memmove(buffer, text, copied);
            buffer[copied] = 0;
            rc = 0;
        }
    }
    INFTR_EXIT_VALUE(rc, 0);
    return rc;
}

} // namespace

KOVA_EXPORT int32_t SupOS_rpmatch(const char *answer) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s)", answer ? answer : "(null)");
    int32_t rc = -1;
    if (answer != nullptr) {
        const int32_t yes = matches(nl_langinfo(YESEXPR), answer);
        if (yes < 0)
            rc = -2;
        else if (yes == 1)
            rc = 1;
        else {
            const int32_t no = matches(nl_langinfo(NOEXPR), answer);
            rc = no < 0 ? -3 : no == 1 ? 0 : -1;
        }
    }
    INFTR_EXIT_VALUE(rc, 0);
    return rc;
}

KOVA_EXPORT const char *SupOS_mbsinvalid(const char *text) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", static_cast<const void *>(text));
    const char *invalid = nullptr;
    if (text != nullptr) {
        const size_t length = std::strlen(text);
        for (size_t at = 0; at < length && invalid == nullptr;) {
            const supos_mb::Char c = supos_mb::next(text + at, length - at);
            if (!c.valid) invalid = text + at;
            at += c.length;
        }
    }
    INFTR_EXIT_VOID();
    return invalid;
}

KOVA_EXPORT int32_t SupOS_GetErrorString(int32_t error, char *buffer, size_t size) {
    return SupOS_GetErroString(error, buffer, size);
}
