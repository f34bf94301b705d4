// Single attributes of the region definition, read straight from its stanza files without the definition
// store: the auto-installed definition first, then the permanent one. A line matches only on the whole
// attribute name, so asking for Name never yields the value of NameSuffix.
#include "sup/os/src/supos_owner.h"
#include "sup/pr/suppr_names.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

bool blank(char c) {
    return c == ' ' || c == '\t';
}
bool lineEnd(char c) {
    return c == 0 || c == '\n' || c == '\r';
}

// The value of a matching line, rest being the text after the attribute name. False when it has none.
bool lineValue(const char *rest, char *value) {
    if (const char *quote = std::strchr(rest, '"')) {
        size_t n = 0;
        for (const char *p = quote + 1; !lineEnd(*p); ++p) {
            if (*p == '"') {
                if (p[1] != '"') {
                    value[n] = 0;
                    return true;
                }
                ++p; // "" stands for one quote
            }
            value[n++] = *p;
        }
        value[0] = 0; // no closing quote on this line: the value may have been cut
        return false;
    }
    const char *eq = std::strchr(rest, '=');
    if (eq == nullptr) return false;
    const char *begin = eq + 1;
    while (blank(*begin))
        ++begin;
    const char *end = begin;
    while (!lineEnd(*end))
        ++end;
    while (end > begin && blank(end[-1]))
        --end;
    std::memcpy(value, begin, size_t(end - begin));
    value[end - begin] = 0;
    return true;
}

} // namespace

KOVA_EXPORT uint32_t SupPR_SearchFile(const char *path, const char *attribute, char *value) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%s, %s)", path ? path : "(null)", attribute ? attribute : "(null)");
    if (path == nullptr) INFTR_RETURN_RC(SUPPR_NAMES_NO_ACCESS);
    std::unique_ptr<std::FILE, FileCloser> file(supos_own::fopenOwnRead(path));
    if (!file) INFTR_RETURN_RC(SUPPR_NAMES_NO_ACCESS);
    if (attribute == nullptr || attribute[0] == 0 || value == nullptr) INFTR_RETURN_RC(SUPPR_NAMES_NOT_FOUND);
    const size_t length = std::strlen(attribute);
    char line[SUPPR_STANZA_VALUE_SIZE];
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        const char *text = line;
        while (blank(*text))
            ++text;
        if (std::strncmp(text, attribute, length) != 0) continue;
        const char next = text[length];
        if (!blank(next) && next != '=') continue;
        INFTR_RETURN_RC(lineValue(text + length, value) ? 0u : SUPPR_NAMES_NOT_FOUND);
    }
    INFTR_RETURN_RC(SUPPR_NAMES_NOT_FOUND);
}

KOVA_EXPORT uint32_t SupPR_StanzaValue(const char *regionName, const char *directory, const char *attribute,
                                       char *value) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%s, %s, %s)", regionName ? regionName : "(null)",
                directory ? directory : "(null)", attribute ? attribute : "(null)");
    if (directory == nullptr) INFTR_RETURN_RC(SUPPR_NAMES_NO_ACCESS);
    const std::string database = std::string(directory) + "/database/RD/";
    uint32_t rc = SUPPR_NAMES_NO_ACCESS;
    if (regionName != nullptr) {
        rc = SupPR_SearchFile((database + "RD." + regionName + "/RD.auto").c_str(), attribute, value);
        if (rc == 0) INFTR_RETURN_RC(rc);
    }
    rc = SupPR_SearchFile((database + "RD.stanza").c_str(), attribute, value);
    INFTR_RETURN_RC(rc);
}
