// Name templates and full server names. A template is walked one part at a time (a plain character, "%%", or
// a '%' pair that may expand); each part is copied only when it fits, and the output stays terminated after
// every failure, so a caller that prints it after an error never reads past its end.
#include "sup/pr/suppr_names.h"

#include "inf/tr/inftr.h"
#include "platform/toolkit/ombrix.h"
#include "sup/er/super.h"
#include "sup/os/supos_sysinfo.h"
#include "msg/msgids.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// The node name up to its first '.'. The node-name query runs under the toolkit's global mutex.
bool hostName(char (&out)[SUPOS_UNAME_FIELD_SIZE]) {
    SupOS_utsname u;
    drav_MutexLock(drav_globalMutex());
    const int32_t rc = SupOS_uname(&u);
    drav_MutexUnlock(drav_globalMutex());
    if (rc != 0) return false;
    std::memcpy(out, u.nodename, sizeof out);
    // The copy takes the whole fixed-size field, so the last byte is forced to zero before strchr
    // walks the text.
    out[sizeof out - 1] = 0;
    // A node called "alpha.example" gives "alpha"; a name with no dot is kept whole.
    if (char *dot = std::strchr(out, '.')) *dot = 0;
    return true;
}

} // namespace

// Null letters lets %H, %R, %S and %V all expand; otherwise only the pairs whose letter occurs in
// the string do, in either case, and other characters in it are ignored. size counts the
// terminator. After a failure inside the walk, output holds the parts copied so far, not an empty
// string.
KOVA_EXPORT uint32_t SupPR_ExpandNames(const char *templ, const char *letters, const char *shortName,
                                       uint32_t size, char *output) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%s, %s, %s, %u)", templ ? templ : "(null)", letters ? letters : "(null)",
                shortName ? shortName : "(null)", size);
    if (templ == nullptr) {
        SUPER_FAIL("(OriginalNames != NULL)", KOVA_COMP_SUPPR, 10, "A57A", SUPER_HALT_TASK,
                   "OriginalNames pointer NULL");
        INFTR_RETURN_RC(SUPPR_NAMES_OVERFLOW);
    }
    if (output == nullptr) {
        SUPER_FAIL("(ExpandedNames != NULL)", KOVA_COMP_SUPPR, 11, "A57A", SUPER_HALT_TASK,
                   "ExpandedNames pointer NULL");
        INFTR_RETURN_RC(SUPPR_NAMES_OVERFLOW);
    }
    if (size == 0) { // not even the terminator fits
        SupER_Log(SUPER_CSMT, kova::msg::QMV056014E, 12);
        INFTR_RETURN_RC(SUPPR_NAMES_OVERFLOW);
    }
    bool expandH = true, expandR = true, expandS = true, expandV = true;
    if (letters != nullptr) {
        expandH = expandR = expandS = expandV = false;
        for (const char *l = letters; *l; ++l) {
            switch (std::toupper(static_cast<unsigned char>(*l))) {
            case 'H':
                expandH = true;
                break;
            case 'R':
                expandR = true;
                break;
            case 'S':
                expandS = true;
                break;
            case 'V':
                expandV = true;
                break;
            default:
                break;
            }
        }
    }
    char host[SUPOS_UNAME_FIELD_SIZE];
    // The host name is looked up at the first %H that expands and reused for later ones, so a
    // template without one cannot fail for lack of a host.
    bool haveHost = false;
    size_t length = 0;
    for (const char *t = templ; *t;) {
        std::string_view part(t, 1);
        // A '%' that ends the template is copied as a plain character; without the second test,
        // the step of two would jump over the terminator.
        if (t[0] == '%' && t[1] != 0) {
            part = std::string_view(t, 2); // a pair that does not expand stays as it stands
            switch (std::toupper(static_cast<unsigned char>(t[1]))) {
            // This pair shrinks to one '%' whatever letters says. Expanded text is not walked
            // again, so "%%H" gives the two characters "%H".
            case '%':
                part = "%";
                break;
            case 'H':
                // Leaving the switch here keeps part as the two template characters, in their own
                // case.
                if (!expandH) break;
                if (!haveHost && !hostName(host)) {
                    output[length] = 0;
                    SupER_Log(SUPER_CSMT, kova::msg::QMV056012E, 13);
                    INFTR_RETURN_RC(SUPPR_NAMES_NO_HOST);
                }
                haveHost = true;
                part = host;
                break;
            case 'R':
                if (expandR) part = SupPR_GetNames(SUPPR_NAME_REGION);
                break;
            case 'S':
                // With no short name the pair is written as "%S", even where the template has
                // "%s".
                if (expandS)
                    part = shortName != nullptr ? std::string_view(shortName) : std::string_view("%S");
                break;
            case 'V':
                if (expandV) part = SupPR_GetNames(SUPPR_NAME_LEVEL);
                break;
            default:
                break;
            }
            t += 2;
        } else {
            t += 1;
        }
        // Equality fails too, because the terminator needs a byte: with size 8 and length 5, a
        // part of 2 fits and one of 3 does not. This keeps length below size, so output[length] is
        // a valid place for the terminator.
        if (length + part.size() >= size) {
            output[length] = 0;
            SupER_Log(SUPER_CSMT, kova::msg::QMV056014E, 14);
            INFTR_RETURN_RC(SUPPR_NAMES_OVERFLOW);
        }
        std::memcpy(output + length, part.data(), part.size());
        length += part.size();
    }
    output[length] = 0;
    INFTR_RETURN_RC(0u);
}

// The result comes from malloc and belongs to the caller. It is null for a null name, a kind other
// than 0 or 1, or a failed allocation.
KOVA_EXPORT char *SupPR_ExpandServerName(const char *name, int32_t kind) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%s, %d)", name ? name : "(null)", kind);
    const char *prefix = kind == 0 ? "/.:/kova/wexa/gateway/" : kind == 1 ? "/.:/kova/jorv/" : nullptr;
    char *full = nullptr;
    if (prefix != nullptr && name != nullptr) {
        // A name that already contains the prefix is copied unchanged, so expanding a result again
        // adds nothing: with kind 1, "abc" becomes "/.:/kova/jorv/abc" and then stays so.
        const bool whole = std::strstr(name, prefix) != nullptr;
        const size_t prefixLength = whole ? 0 : std::strlen(prefix);
        const size_t nameLength = std::strlen(name);
        full = static_cast<char *>(std::malloc(prefixLength + nameLength + 1));
        if (full != nullptr) {
            std::memcpy(full, prefix, prefixLength);
            std::memcpy(full + prefixLength, name, nameLength + 1);
        }
    }
    INFTR_EXIT_VOID();
    return full;
}
