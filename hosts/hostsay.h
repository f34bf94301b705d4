// A host program's line in the console's format: the catalogue text of a message with its inserts.
#pragma once

#include "sup/er/super.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

inline void kovaSay(FILE *out, uint32_t id, uint32_t msn, ...) {
    char line[2048];
    uint32_t size = sizeof line;
    va_list inserts;
    va_start(inserts, msn);
    SupER_FormatMessageVar(line, &size, SUPER_FORMAT_WHOLE, SUPER_SYSTEM_LOG, id, msn, inserts);
    va_end(inserts);
    std::fprintf(out, "%s\n", line);
    std::fflush(out);
}

// A word of the command line as a line shows it: at most 64 characters, so that any fits the line.
inline std::string kovaShown(const char *word) {
    const std::string w = word != nullptr ? word : "";
    return w.size() <= 64 ? w : w.substr(0, 64) + "...";
}

// A path of the command line as a line shows it: at most 64 characters, its end (the file's name) kept.
inline std::string kovaShownPath(const char *path) {
    const std::string p = path != nullptr ? path : "";
    return p.size() <= 64 ? p : "..." + p.substr(p.size() - 61);
}

// A usage error's line: the word of the command line that tool (its argv[0]) does not take.
inline void kovaSayUnknown(const char *tool, const char *word) {
    const char *slash = std::strrchr(tool, '/');
    kovaSay(stderr, 0x02BB6ED9u, 90, kovaShown(word).c_str(), slash != nullptr ? slash + 1 : tool);
}
