// Passwords kept out of the region: an XA definition's open and close strings are libpq connection strings,
// and one that carries a password would put it into region storage and the recovery image. Such a string
// names a libpq password file (passfile=) or service (service=) instead.
#include "reg/dc/src/regdc_secret.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace regdc {

bool openStringNamesPassword(const char *text) {
    std::string s(text != nullptr ? text : "");
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // The keyword form: password = value, at the start, after white space or in a URI's query.
    for (size_t at = s.find("password"); at != std::string::npos; at = s.find("password", at + 1)) {
        const char before = at == 0 ? ' ' : s[at - 1];
        size_t after = at + 8;
        while (after < s.size() && std::isspace(static_cast<unsigned char>(s[after])))
            ++after;
        if ((std::isspace(static_cast<unsigned char>(before)) || before == '"' || before == '?' ||
             before == '&') &&
            after < s.size() && s[after] == '=')
            return true;
    }
    // The URI form: scheme://user:password@host.
    const size_t scheme = s.find("://");
    if (scheme == std::string::npos) return false;
    const size_t from = scheme + 3;
    const std::string authority = s.substr(from, s.find_first_of("/?", from) - from);
    const size_t at = authority.rfind('@');
    return at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos;
}

int stanzaFileNamesPassword(const char *path) {
    FILE *f = std::fopen(path, "re");
    if (f == nullptr) return 0;
    char line[4096];
    int number = 0, found = 0;
    while (found == 0 && std::fgets(line, sizeof line, f) != nullptr) {
        ++number;
        const char *p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        if ((std::strncmp(p, "XAOpen", 6) == 0 || std::strncmp(p, "XAClose", 7) == 0) &&
            std::strchr(p, '=') != nullptr && openStringNamesPassword(std::strchr(p, '=') + 1))
            found = number;
    }
    std::fclose(f);
    return found;
}

} // namespace regdc
